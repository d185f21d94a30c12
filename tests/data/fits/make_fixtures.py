#!/usr/bin/python3
"""Writes the small FITS files of this folder with astropy (Debian's python3-astropy 5.2.1).

Run from this folder: /usr/bin/python3 make_fixtures.py. Values follow simple rules so that the
tests can state the truth without reading the files back with astropy.
"""
import numpy as np
from astropy.io import fits


def write(name, hdu):
    hdu.writeto(name, overwrite=True, output_verify="exception")


def ramp(height, width):
    return np.arange(height * width, dtype=np.int64).reshape(height, width)


# Interleaved RGB: NAXIS1 = 3 samples per pixel, NAXIS2 = width 5, NAXIS3 = height 4.
# Sample (row y, column x, colour c) = 1000 * (c + 1) + 10 * y + x, stored as unsigned 16 bit.
rgb = np.zeros((4, 5, 3), dtype=np.uint16)
for c in range(3):
    rgb[:, :, c] = 1000 * (c + 1) + 10 * np.arange(4)[:, None] + np.arange(5)[None, :]
write("interleaved_rgb_u16.fits", fits.PrimaryHDU(rgb))

# Two planes of 16 x 16 bytes: plane 0 = 16 * row + col (0..255), plane 1 = 7 everywhere.
two = np.zeros((2, 16, 16), dtype=np.uint8)
two[0] = ramp(16, 16)
two[1] = 7
write("naxis3_2_u8.fits", fits.PrimaryHDU(two))

# One plane in a cube (NAXIS3 = 1) with a Bayer pattern: value = 100 + 16 * row + col.
cube1 = (100 + ramp(16, 16)).astype(np.int16)[None, :, :]
hdu = fits.PrimaryHDU(cube1)
hdu.header["BAYERPAT"] = "RGGB"
write("bayer_naxis3_1_i16.fits", hdu)

# RGGB named with XBAYROFF = 1: the stored mosaic is GRBG from the first stored pixel.
# Value = base[colour] + 16 * row + col with base R 1000, G 2000, B 3000.
cell = ["G", "R", "B", "G"]
base = {"R": 1000, "G": 2000, "B": 3000}
mosaic = np.zeros((16, 18), dtype=np.int16)
for y in range(16):
    for x in range(18):
        mosaic[y, x] = base[cell[2 * (y % 2) + x % 2]] + 18 * y + x
hdu = fits.PrimaryHDU(mosaic)
hdu.header["BAYERPAT"] = "RGGB"
hdu.header["XBAYROFF"] = 1
hdu.header["YBAYROFF"] = 0
write("bayer_rggb_xbayroff1_i16.fits", hdu)

# Stored int16 values with BSCALE 2, BZERO 100, BLANK 7: raw = row * 16 + col - 100 except
# raw 7 at (row 2, col 3) and (row 9, col 9); physical = 2 * raw + 100.
raw = (ramp(12, 16) - 100).astype(np.int16)
raw[raw == 7] = 8
raw[2, 3] = 7
raw[9, 9] = 7
hdu = fits.PrimaryHDU(raw)
hdu.header["BSCALE"] = 2
hdu.header["BZERO"] = 100
hdu.header["BLANK"] = 7
write("scaled_blank_i16.fits", hdu)

# Header texts: a padded string, an embedded quote, a lower-case row order, EXPOSURE before
# EXPTIME, and exactly 35 cards before END so that END is the last card of the first block.
hdu = fits.PrimaryHDU(ramp(16, 16).astype(np.uint8))
hdu.header["OBJECT"] = "M42"
hdu.header["FILTER"] = "O'Brien"
hdu.header["DATE-OBS"] = "2024-01-02T03:04:05"
hdu.header["ROWORDER"] = "bottom-up"
hdu.header["EXPOSURE"] = 30.0
hdu.header["EXPTIME"] = 60.0
while len(hdu.header) < 35:
    hdu.header.add_comment("padding card %d" % len(hdu.header))
write("header_texts_u8.fits", hdu)

# Large enough for the image loader (at least 16 x 16), which the shared fixtures are not:
# a GBRG mosaic stored bottom-up, value = base[colour] + 18 * stored_row + col, and a planar
# RGB cube of floats, value = (c + 1) * 100 + 0.5 * row + 0.25 * col.
cell = ["G", "B", "R", "G"]
mosaic = np.zeros((16, 18), dtype=np.uint16)
for y in range(16):
    for x in range(18):
        mosaic[y, x] = base[cell[2 * (y % 2) + x % 2]] + 18 * y + x
hdu = fits.PrimaryHDU(mosaic)
hdu.header["BAYERPAT"] = "GBRG"
hdu.header["ROWORDER"] = "BOTTOM-UP"
write("bayer_gbrg_bottomup_u16.fits", hdu)

cube = np.zeros((3, 16, 17), dtype=np.float32)
for c in range(3):
    cube[c] = (c + 1) * 100 + 0.5 * np.arange(16)[:, None] + 0.25 * np.arange(17)[None, :]
write("rgb_cube_f32.fits", fits.PrimaryHDU(cube))

# Image extensions behind an empty primary HDU (NAXIS = 0), as observatory archives write them.
# The primary header holds EXPTIME 12.5 and OBJECT 'primary'; then a binary table of 7 rows,
# a one-dimensional IMAGE extension (a spectrum, which is no image to read), the image itself
# (EXTNAME 'SCI', 20 x 16, unsigned 16 bit: value = 40000 + 20 * row + col, OBJECT 'M13') and a
# second image that must not be read (value 5 everywhere).
primary = fits.PrimaryHDU()
primary.header["OBJECT"] = "primary"
primary.header["EXPTIME"] = 12.5
table = fits.BinTableHDU.from_columns(
    [fits.Column(name="x", format="E", array=np.arange(7, dtype=np.float32)),
     fits.Column(name="label", format="3A", array=np.array(["abc"] * 7))])
spectrum = fits.ImageHDU(np.linspace(0, 1, 100).astype(np.float32), name="SPECTRUM")
sci = fits.ImageHDU((40000 + ramp(16, 20)).astype(np.uint16), name="SCI")
sci.header["OBJECT"] = "M13"
other = fits.ImageHDU(np.full((16, 20), 5, dtype=np.int16), name="OTHER")
fits.HDUList([primary, table, spectrum, sci, other]).writeto(
    "extension_image_u16.fits", overwrite=True, output_verify="exception")

# A Bayer mosaic in the first extension (RGGB, 18 x 16, value = base[colour] + 18 * row + col),
# so that the colour reader takes its header and data from the extension too.
cell = ["R", "G", "G", "B"]
mosaic = np.zeros((16, 18), dtype=np.int16)
for y in range(16):
    for x in range(18):
        mosaic[y, x] = base[cell[2 * (y % 2) + x % 2]] + 18 * y + x
ext = fits.ImageHDU(mosaic)
ext.header["BAYERPAT"] = "RGGB"
fits.HDUList([fits.PrimaryHDU(), ext]).writeto(
    "extension_bayer_i16.fits", overwrite=True, output_verify="exception")

# Only a tile-compressed image (a binary table with ZIMAGE = T), which the readers do not read.
fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(ramp(16, 16).astype(np.int16))]).writeto(
    "compressed_only_i16.fits", overwrite=True, output_verify="exception")

# Physical values stored as int16 with BZERO 34685, as a camera program that offsets its counts
# writes them: value = 1917 + 256 * row + col for 16 x 16 pixels, and one saturated pixel of
# 65535 at (row 3, col 4).
counts = (1917 + 256 * np.arange(16)[:, None] + np.arange(16)[None, :]).astype(np.float64)
counts[3, 4] = 65535
hdu = fits.PrimaryHDU(counts)
hdu.scale("int16", bzero=34685)
write("bzero34685_i16.fits", hdu)
