/*
 * Checks how the four lists of calibration files are joined with a separately kept single dark
 * file, summarised in one line, and stored in an INI section and read back. The tests work on path
 * strings and create none of the files they name.
 */
#include "calibration/calibration_lists.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The lists are passed on by position, so this order must match the ock indices.
TOrvoCalibFiles Lists(TStringArray dark, TStringArray flat, TStringArray flat_dark,
                      TStringArray bias) {
  return {std::move(dark), std::move(flat), std::move(flat_dark), std::move(bias)};
}

TEST(CalibListsTest, MergeAndSplitTheSingleDarkFile) {
  const TOrvoCalibFiles lists = Lists({"/a/d2.fits"}, {"/a/f.fits"}, {}, {"/a/b.fits"});
  // The single dark is trimmed and put first, which is where the split takes it from again.
  const TOrvoCalibFiles merged = MergeCalibFiles("  /a/d1.fits ", lists);
  EXPECT_EQ(merged[ockDark], TStringArray({"/a/d1.fits", "/a/d2.fits"}));
  EXPECT_EQ(CalibFileCount(merged), 4);
  EXPECT_EQ(MergeCalibFiles("  ", lists), lists);

  std::string single;
  TOrvoCalibFiles split;
  SplitCalibFiles(merged, single, split);
  EXPECT_EQ(single, "/a/d1.fits");
  EXPECT_EQ(split, lists);
  // The variable single still holds the earlier name here, so the split has to clear it.
  SplitCalibFiles(Lists({}, {"/a/f.fits"}, {}, {}), single, split);
  EXPECT_EQ(single, "");
  EXPECT_EQ(split[ockFlat].size(), 1u);
}

// A lone dark is shown by its file name. Otherwise the kinds in use are counted, the single dark
// among the darks: /d1 with /d2 and /d3 gives dark 3.
TEST(CalibListsTest, SummaryOfTheChosenFiles) {
  struct Case {
    std::string single;
    TOrvoCalibFiles files;
    std::string summary;
  } cases[] = {
      {"", {}, "not chosen"},
      {"/data/d.fits", {}, "d.fits"},
      {"", Lists({"/data/x.fits"}, {}, {}, {}), "x.fits"},
      {"", Lists({}, {"/f.fits"}, {}, {}), "flat 1 file(s)"},
      {"/d1", Lists({"/d2", "/d3"}, {"/f1", "/f2", "/f3", "/f4", "/f5"}, {"/g1", "/g2"}, {}),
       "dark 3, flat 5, flat dark 2 file(s)"},
      {"", Lists({}, {}, {"/g1"}, {"/b1"}), "flat dark 1, bias 1 file(s)"},
      {"/d1", Lists({}, {}, {}, {"/b1"}), "dark 1, bias 1 file(s)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CalibFilesSummary(c.single, c.files), c.summary);
}

TEST(CalibListsTest, StoredRelativeToTheSetFolderAndReadBack) {
  const TOrvoCalibFiles files =
      Lists({"/work/set/darks/d2.fits", "/work/set/darks/d3.fits"}, {"/work/flats/f.fits"},
            {"/work/set/fd.fits"}, {"/elsewhere/b.fits"});
  IniDocument ini;
  IniWrite(ini, "Dark", "File", "d1.fits");
  WriteCalibLists(ini, "Dark", "/work/set", files);
  // Dark keys start at 2 because File holds the first dark; the other kinds start at 1.
  EXPECT_EQ(IniText(ini),
            "[Dark]\r\nFile=d1.fits\r\nDark2=darks/d2.fits\r\nDark3=darks/d3.fits\r\n"
            "Flat1=../flats/f.fits\r\nFlatDark1=fd.fits\r\nBias1=../../elsewhere/b.fits\r\n");
  EXPECT_EQ(ReadCalibLists(ini, "Dark", "/work/set"), files);
  // Moved with its folder, the set finds its frames in the new place.
  EXPECT_EQ(ReadCalibLists(ini, "Dark", "/mnt/copy/set")[ockDark][0],
            "/mnt/copy/set/darks/d2.fits");

  IniDocument plain;
  WriteCalibLists(plain, "Dark", "", Lists({"rel/d.fits"}, {}, {}, {}));
  EXPECT_EQ(IniValue(plain, "Dark", "Dark2"), "rel/d.fits");
}

TEST(CalibListsTest, ReadingStopsAtTheFirstGapAndKeepsAbsolutePaths) {
  // Dark4 is missing, so Dark5 is not reached, and the empty Flat1 ends its list in the same way.
  // Key names match in either case, and a drive letter marks an absolute path.
  const IniDocument ini = ParseIni(
      "[Dark]\nDark1=ignored.fits\nDark2= a.fits \nDark3=/abs/b.fits\nDark5=after_gap.fits\n"
      "Flat1=\nFlat2=f2.fits\nflatdark1=C:\\frames\\fd.fits\n");
  const TOrvoCalibFiles files = ReadCalibLists(ini, "Dark", "/sets");
  EXPECT_EQ(files[ockDark], TStringArray({"/sets/a.fits", "/abs/b.fits"}));
  EXPECT_TRUE(files[ockFlat].empty());
  EXPECT_EQ(files[ockFlatDark], TStringArray({"C:\\frames\\fd.fits"}));
  EXPECT_EQ(CalibFileCount(ReadCalibLists(ini, "Other", "/sets")), 0);
}

}  // namespace
}  // namespace orvo
