// What the main window shows of the session: its controls, labels, grids and pictures.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolTip>
#include <cmath>

#include "app/parameter_texts.h"
#include "app/window_texts.h"
#include "common/numbers.h"
#include "gui/image_zoomer.h"
#include "gui/main_form.h"
#include "gui/picture_box.h"
#include "gui/pupil_editor.h"
#include "report/draw_spots.h"
#include "report/protocol_text.h"
#include "report/result_pictures.h"

namespace orvo {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// StoreControls reads these boxes back as text, so the measurement gets back only what this format
// shows.
void SetNumber(QLineEdit* edit, double value) { edit->setText(Q(FormatGeneral(value, 10))); }

// Pictures are drawn at the size of their box, at least 40 x 40.
QSize DrawSize(const QWidget* box) {
  // The clamped size is also what drawnSizes_ remembers: a box growing from 10 to 30 pixels counts
  // as 40 both times and is not redrawn.
  return QSize(std::max(box->width(), 40), std::max(box->height(), 40));
}

// Shows the rows as text and pads the grid with blank rows up to min_rows: no rows with min_rows 1
// gives one blank row. Existing items are reused, and the columns are left as they were set up.
void FillGrid(QTableWidget* grid, const std::vector<TStringArray>& rows, int min_rows) {
  const int count = std::max(static_cast<int>(rows.size()), min_rows);
  grid->setRowCount(count);
  for (int r = 0; r < count; ++r) {
    for (int c = 0; c < grid->columnCount(); ++c) {
      // A row may be shorter than the grid is wide; its missing cells become blank, which also
      // clears text left there by an earlier fill.
      const bool has = r < static_cast<int>(rows.size()) &&
                       c < static_cast<int>(rows[static_cast<size_t>(r)].size());
      const QString text = has ? Q(rows[static_cast<size_t>(r)][static_cast<size_t>(c)]) : "";
      QTableWidgetItem* item = grid->item(r, c);
      if (item == nullptr) {
        // The grid takes ownership of the new item.
        grid->setItem(r, c, new QTableWidgetItem(text));
      } else if (item->text() != text) {
        item->setText(text);
      }
      // The last column repeats its text as a tool tip, so that it can be read in full when the
      // column cuts it off.
      if (c == grid->columnCount() - 1) grid->item(r, c)->setToolTip(text);
    }
  }
}

}  // namespace

// Redraws the parts named by the bits in views. The controls come first because RefreshTestMode
// reads the test mode from its combo box, not from the measurement.
void TSHMainForm::Refresh(unsigned views) {
  if (views & svControls) WriteControls();
  if (views & svTestMode) RefreshTestMode();
  if (views & svPupil) RefreshPupil();
  // Writing the controls also brings the reference labels and picture up to date, even when
  // svReference is not set.
  if (views & (svReference | svControls)) RefreshReference();
  if (views & svInfo) RefreshInfo();
  if (views & svImages) RefreshImages();
  // RefreshImages draws the spot view itself, so it is drawn here only when the images were not
  // asked for; otherwise it would be drawn twice.
  if ((views & svSpots) && !(views & svImages)) DrawSpotView();
  if (views & svResult) RefreshResult();
  if (views & svButtons) RefreshButtons();
}

// Copies the session's measurement into the controls, the opposite direction to StoreControls. A
// parameter added to one usually belongs in the other. The pupil boxes are filled by RefreshPupil,
// since they may show an estimate instead of stored values.
void TSHMainForm::WriteControls() {
  const TSHMeasurement& m = session_.Measurement();
  edTitle_->setText(Q(m.Title));
  SetNumber(edPitch_, m.Sensor.PitchUm);
  SetNumber(edLensletFocal_, m.Sensor.LensletFocalMm);
  SetNumber(edPixel_, m.Sensor.PixelUm);
  SetNumber(edWavelength_, m.Sensor.WavelengthNm);
  cbFlipX_->setChecked(m.Options.FlipX);
  cbFlipY_->setChecked(m.Options.FlipY);
  cbInvertSign_->setChecked(m.Options.InvertSign);
  // The stored number is used directly as the index, so the entries of this box must keep the
  // order of the test mode values. The same holds for the calibration source, channel and
  // reconstruction boxes below.
  cbTestMode_->setCurrentIndex(m.System.TestMode);
  SetNumber(edDiameter_, m.System.DiameterMm);
  SetNumber(edFocal_, m.System.FocalMm);
  SetNumber(edObstruction_, m.System.ObstructionPct);
  SetNumber(edConic_, m.System.ConicTarget);
  cbCalSource_->setCurrentIndex(static_cast<int>(m.CalSource));
  cbCalibrate_->setChecked(m.Dark.Enabled);
  cbCalibrateRef_->setChecked(m.Dark.ForReference);
  cbChannel_->setCurrentIndex(m.Options.Channel);
  seOrder_->setValue(m.Options.ZernikeOrder);
  cbMapMethod_->setCurrentIndex(m.Options.Reconstruction);
  cbRemoveDefocus_->setChecked(m.Options.RemoveDefocus);
  cbLeaveOut_->setChecked(m.Options.LeaveOutDisagreeing);
  seLeaveOutSigma_->setValue(m.Options.DisagreeSigma);
  cbSubtractSystem_->setChecked(m.Options.SubtractSystem);
  edSystemFile_->setText(Q(m.Options.SystemFile));
  SetNumber(edThreshold_, m.Options.ThresholdPct);
  SetNumber(edMinFlux_, m.Options.MinFluxPct);
  // Has to follow the setting of cbTestMode_ above, because it takes the mode from that box.
  RefreshTestMode();
  RefreshPupil();
  RefreshInfo();
}

// Gathers the controls as they stand, numbers still as typed text, and leaves their conversion
// into the measurement to StoreParameterTexts, whose string is handed back to the caller
// unchanged.
std::string TSHMainForm::StoreControls(TSHMeasurement& measurement) {
  TParameterTexts texts;
  texts.Title = edTitle_->text().toStdString();
  texts.PitchUm = edPitch_->text().toStdString();
  texts.LensletFocalMm = edLensletFocal_->text().toStdString();
  texts.PixelUm = edPixel_->text().toStdString();
  texts.WavelengthNm = edWavelength_->text().toStdString();
  texts.FlipX = cbFlipX_->isChecked();
  texts.FlipY = cbFlipY_->isChecked();
  texts.InvertSign = cbInvertSign_->isChecked();
  texts.TestMode = cbTestMode_->currentIndex();
  texts.DiameterMm = edDiameter_->text().toStdString();
  texts.FocalMm = edFocal_->text().toStdString();
  texts.ObstructionPct = edObstruction_->text().toStdString();
  texts.ConicTarget = edConic_->text().toStdString();
  texts.CalSource = cbCalSource_->currentIndex();
  texts.Channel = cbChannel_->currentIndex();
  texts.ZernikeOrder = seOrder_->value();
  texts.Reconstruction = cbMapMethod_->currentIndex();
  texts.RemoveDefocus = cbRemoveDefocus_->isChecked();
  texts.ThresholdPct = edThreshold_->text().toStdString();
  texts.MinFluxPct = edMinFlux_->text().toStdString();
  // With the automatic pupil the three boxes may hold the estimate RefreshPupil put there, so the
  // coordinates mean a hand-made entry only together with this flag.
  texts.PupilManual = cbPupilManual_->isChecked();
  texts.PupilX = sePupilX_->value();
  texts.PupilY = sePupilY_->value();
  texts.PupilR = sePupilR_->value();
  texts.LeaveOutDisagreeing = cbLeaveOut_->isChecked();
  texts.DisagreeSigma = seLeaveOutSigma_->value();
  texts.SubtractSystem = cbSubtractSystem_->isChecked();
  texts.SystemFile = edSystemFile_->text().toStdString();
  return StoreParameterTexts(texts, measurement);
}

// Follows the combo box, so the caption and the enabled fields can match a new choice before it is
// stored in the measurement.
void TSHMainForm::RefreshTestMode() {
  const bool coc = cbTestMode_->currentIndex() == tmCentreOfCurvature;
  lbFocal_->setText(Q(FocalCaption(cbTestMode_->currentIndex())));
  // The conic is open only at the centre of curvature, and the defocus option only in the other
  // modes. Disabling leaves their contents alone, so StoreControls still reads them.
  lbConic_->setEnabled(coc);
  edConic_->setEnabled(coc);
  cbRemoveDefocus_->setEnabled(!coc);
}

// Shows the stored pupil when it was entered by hand, otherwise the automatic estimate. Without a
// valid estimate the boxes keep their last numbers, locked against editing.
void TSHMainForm::RefreshPupil() {
  const TSHOptions& options = session_.Measurement().Options;
  cbPupilManual_->setChecked(options.PupilManual);
  for (QDoubleSpinBox* spin : {sePupilX_, sePupilY_, sePupilR_}) {
    spin->setEnabled(options.PupilManual);
  }
  if (options.PupilManual) {
    sePupilX_->setValue(options.PupilX);
    sePupilY_->setValue(options.PupilY);
    sePupilR_->setValue(options.PupilR);
  } else if (session_.AutoPupilEstimate().Valid) {
    const TSHPupil& pupil = session_.AutoPupilEstimate();
    sePupilX_->setValue(pupil.CentreX);
    sePupilY_->setValue(pupil.CentreY);
    sePupilR_->setValue(pupil.RadiusPx);
  }
}

void TSHMainForm::RefreshReference() {
  const TSHMeasurement& m = session_.Measurement();
  lbRefFile_->setText(Q(ReferenceFileText(m)));
  // The tool tip repeats the file text for when the label is too narrow for it.
  lbRefFile_->setToolTip(lbRefFile_->text());
  lbRefInfo_->setText(Q(ReferenceStateText(m, session_.Reference(), session_.ReferenceMessage())));
  DrawReferenceView();
}

// The sensor text draws on the result as well as the measurement, so these labels can need a
// refresh after an evaluation and not only after a parameter was edited.
void TSHMainForm::RefreshInfo() {
  const TSHMeasurement& m = session_.Measurement();
  lbSensorInfo_->setText(Q(SensorInformationText(m, session_.Result())));
  lbFNumber_->setText(Q(FNumberText(m.System)));
  lbCalibFrames_->setText(Q(CalibrationFramesText(m.Dark)));
  lbCalibFrames_->setToolTip(Q(CalibrationFramesHint(m.Dark)));
  lbRefFile_->setText(Q(ReferenceFileText(m)));
}

void TSHMainForm::RefreshImages() {
  const TSHMeasurement& m = session_.Measurement();
  std::vector<TStringArray> rows;
  for (int k = 0; k < static_cast<int>(m.Images.size()); ++k) {
    const TImageGridRow row = ImageGridRow(m, session_.Result(), k, session_.SpotsDirty());
    rows.emplace_back(row.begin(), row.end());
  }
  // The minimum of one row leaves a blank line in the grid when there are no images.
  FillGrid(sgImages_, rows, 1);
  // The selection stays inside the list; the first image is selected when none was.
  if (session_.SelectedImage() < 0 && !m.Images.empty()) session_.SelectImage(1);
  // Read only now, because the line above may just have changed the selection. The value is a
  // zero-based index into Images, and a negative one means that nothing is selected.
  const int selected = session_.SelectedImage();
  if (selected >= 0 && selected < static_cast<int>(m.Images.size())) {
    sgImages_->setCurrentCell(selected, 0);
    cbUseImage_->setChecked(m.Images[static_cast<size_t>(selected)].Enabled);
    cbUseImage_->setEnabled(true);
  } else {
    // With no usable selection the check box is cleared and locked, so it does not go on showing
    // the state of an image that is no longer selected.
    sgImages_->clearSelection();
    cbUseImage_->setChecked(false);
    cbUseImage_->setEnabled(false);
  }
  // An automatic pupil is shown again along with the images, while one entered by hand does not
  // depend on them and is left alone.
  if (!m.Options.PupilManual) RefreshPupil();
  DrawSpotView();
  DrawStabilityPictures();
}

// Runs for an invalid result too: the table is then emptied, while the panel, summary and pictures
// are still made from what the session holds, so they replace those of the previous result.
void TSHMainForm::RefreshResult() {
  const TSHResult& result = session_.Result();
  lbReliability_->setText(Q(ReliabilityPanelText(result)));
  const int32_t colour = ReliabilityPanelColour(result);
  QPalette palette = pnReliability_->palette();
  // A negative colour means none, and the panel takes the normal button colour. Other values are
  // read as red, green and blue bytes: 0xFF0000 gives a red panel. QColor ignores the top byte
  // here and makes the colour opaque.
  palette.setColor(QPalette::Window, colour < 0 ? QPalette().color(QPalette::Button)
                                                : QColor(QRgb(static_cast<uint32_t>(colour))));
  pnReliability_->setPalette(palette);
  if (result.Valid) {
    FillGrid(sgResult_, ZernikeTableRows(session_.Measurement(), result), 0);
  } else {
    sgResult_->setRowCount(0);
  }
  const TStringArray lines = ResultSummaryLines(session_.Measurement(), result, session_.Optics());
  QString memo;
  // The line break goes in front of each line once memo holds text: "A", "", "B" keeps its blank
  // line, but blank lines at the very start disappear.
  for (const std::string& line : lines) memo += (memo.isEmpty() ? "" : "\n") + Q(line);
  memoSummary_->setPlainText(memo);
  DrawResultPictures();
  DrawStabilityPictures();
}

// Opens actions and buttons by what the session holds. Where an action has a button as well, both
// are set from the same condition so that they cannot disagree.
void TSHMainForm::RefreshButtons() {
  const TSHMeasurement& m = session_.Measurement();
  const bool valid = session_.Result().Valid;
  // Counts enabled images only: a list whose images are all switched off cannot be evaluated,
  // though it can still be cleared with btRemoveAll_.
  const bool images = EnabledImageCount(m) > 0;
  for (const char* key : {"Protocol", "SaveProtocol", "Export"}) SetActionEnabled(key, valid);
  for (const char* key : {"Analyze", "Evaluate", "AutoPupil"}) SetActionEnabled(key, images);
  btEvaluate_->setEnabled(images);
  btAutoPupil_->setEnabled(images);
  const int selected = session_.SelectedImage();
  btRemove_->setEnabled(selected >= 0 && selected < static_cast<int>(m.Images.size()));
  btRemoveAll_->setEnabled(!m.Images.empty());
  // What can be saved depends on the source: a reference image or a calibration file must be
  // named, and any other source needs an enabled measurement image. Only the name is tested here,
  // not whether the file exists.
  bool save_cal = false;
  switch (m.CalSource) {
    case csImage:
      save_cal = !m.RefImageFile.empty();
      break;
    case csFile:
      save_cal = !m.CalFile.empty();
      break;
    default:
      save_cal = images;
      break;
  }
  SetActionEnabled("SaveCal", save_cal);
  btSaveCal_->setEnabled(save_cal);
  cbCalibrateRef_->setEnabled(m.Dark.Enabled);
}

// The enum values serve as tab indexes, so they must follow the order of the tabs. RunTestSet
// relies on the same order when it names its pictures.
void TSHMainForm::ShowTab(TSessionTab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

// --- Pictures ---

void TSHMainForm::DrawReferenceView() {
  // at() throws for a box without a zoomer, so each picture box must be entered in zoomers_ before
  // its first drawing.
  zoomers_.at(imageReference_)
      ->SetPicture(ReferenceViewPicture(DrawSize(imageReference_), session_.ReferencePicture(),
                                        session_.Reference()));
  // RedrawChangedPictures compares this with the present size. A drawing method that failed to
  // record it would be run again at each check.
  drawnSizes_[imageReference_] = DrawSize(imageReference_);
}

// Draws the visible part anew from the reference data at the zoomer's zoom and centre, instead of
// enlarging the finished picture. drawnSizes_ is left alone, as it belongs to the unzoomed
// picture.
void TSHMainForm::RenderReferenceZoomed(TImageZoomer& zoomer) {
  zoomer.ShowTemporary(ReferenceViewPicture(DrawSize(imageReference_), session_.ReferencePicture(),
                                            session_.Reference(), zoomer.Zoom(), zoomer.CenterX(),
                                            zoomer.CenterY()));
}

// Picks the pupil to draw in this order: that of a valid result, the one entered by hand, the
// automatic estimate. The returned pupil may be invalid, so callers have to look at Valid.
TSHPupil TSHMainForm::PupilInForce() const {
  const TSHOptions& options = session_.Measurement().Options;
  if (session_.Result().Valid) return session_.Result().Pupil;
  if (options.PupilManual) {
    TSHPupil pupil;
    // A radius of 0 counts as no pupil at all.
    pupil.Valid = options.PupilR > 0;
    pupil.CentreX = options.PupilX;
    pupil.CentreY = options.PupilY;
    pupil.RadiusPx = options.PupilR;
    return pupil;
  }
  return session_.AutoPupilEstimate();
}

// Builds the spot picture for any zoom and records in spotPlaneSize_ the size of the image plane
// shown. The mouse conversions rely on that size, so it has to belong to the picture drawn last.
QImage TSHMainForm::SpotViewImage(QSize size, double zoom, double pan_x, double pan_y) {
  const TSHMeasurement& m = session_.Measurement();
  // Cleared first so that every early return below leaves it empty; SpotPictureToImage then
  // answers NaN for a picture that holds only a message.
  spotPlaneSize_ = QSize();
  if (m.Images.empty()) {
    return SpotViewPicture(size, TDoubleImage(), TSHReference(), {}, TSHPupil(), 0,
                           "No measurement image - Add images... (or drop files onto the window).");
  }
  // With nothing selected (negative) the first image is shown.
  const int selected = std::max(session_.SelectedImage(), 0);
  const TSHImageItem* item = session_.PreparedImage(selected);
  if (item == nullptr) return SpotViewPicture(size, TDoubleImage(), TSHReference(), {}, {}, 0, "");
  if (!item->Loaded) {
    // The caption counts from 1: index 2 gives "3: " and the load error.
    return SpotViewPicture(size, TDoubleImage(), TSHReference(), {}, TSHPupil(), 0,
                           std::to_string(selected + 1) + ": " + item->LoadError);
  }
  // Spots are drawn only when they belong to the present options and a valid reference; otherwise
  // the image appears without them.
  const bool fresh = !session_.SpotsDirty() && session_.Reference().Valid;
  // Static, so that the reference below can bind to it without copying the spots or outliving a
  // temporary.
  static const TSHMeasSpots kNoSpots;
  const TSHMeasSpots& spots = fresh && item->Eval.Valid ? item->Eval.Spots : kNoSpots;
  spotPlaneSize_ = QSize(item->Plane.width(), item->Plane.height());
  // The obstruction is stored in percent and passed as a fraction: 25 becomes 0.25.
  return SpotViewPicture(
      size, item->Plane, session_.Reference(), spots, PupilInForce(), m.System.ObstructionPct / 100,
      SpotViewCaption(selected, *item, session_.Reference(), fresh), zoom, pan_x, pan_y);
}

void TSHMainForm::DrawSpotView() {
  TImageZoomer& zoomer = *zoomers_.at(imageSpots_);
  // The base picture is made at zoom 1 without panning, even while the user is zoomed in. Render()
  // then renews the zoomed view, which would otherwise still show the old state.
  zoomer.SetPicture(SpotViewImage(DrawSize(imageSpots_), 1, 0, 0));
  if (zoomer.IsZoomed()) zoomer.Render();
  drawnSizes_[imageSpots_] = DrawSize(imageSpots_);
}

void TSHMainForm::RenderSpotsZoomed(TImageZoomer& zoomer) {
  zoomer.ShowTemporary(
      SpotViewImage(DrawSize(imageSpots_), zoomer.Zoom(), zoomer.CenterX(), zoomer.CenterY()));
}

// Turns a point of the unzoomed spot picture into image pixels, the inverse of SpotImageToPicture.
// With origin 10 and scale 0.5, x = 110 gives (110 - 10) / 0.5 = 200. Both coordinates are NaN
// when no image is selected, none is drawn, or the point lies beside it.
QPointF TSHMainForm::SpotPictureToImage(double x, double y) const {
  const TSHMeasurement& m = session_.Measurement();
  const int selected = session_.SelectedImage();
  if (selected < 0 || selected >= static_cast<int>(m.Images.size())) return {NAN, NAN};
  if (spotPlaneSize_.isEmpty()) return {NAN, NAN};
  const int width = spotPlaneSize_.width();
  const int height = spotPlaneSize_.height();
  // Must use the same box size as the drawing, or the mouse position and the picture drift apart.
  const TSpotImageFrame frame = SpotImageFrame(DrawSize(imageSpots_), width, height);
  const double ix = (x - frame.OriginX) / frame.Scale;
  const double iy = (y - frame.OriginY) / frame.Scale;
  // Whole numbers are pixel centres, so the image reaches half a pixel beyond them: a width of 100
  // accepts -0.5 to 99.5.
  if (ix < -0.5 || iy < -0.5 || ix > width - 0.5 || iy > height - 0.5) {
    return {NAN, NAN};
  }
  return {ix, iy};
}

// The way back: with origin 10 and scale 0.5, 200 gives 200 * 0.5 + 10 = 110. Points outside the
// image are converted too, so a pupil may reach beyond its edge.
QPointF TSHMainForm::SpotImageToPicture(double x, double y) const {
  const TSHMeasurement& m = session_.Measurement();
  const int selected = std::max(session_.SelectedImage(), 0);
  if (selected >= static_cast<int>(m.Images.size())) return {NAN, NAN};
  const TSpotImageFrame frame =
      SpotImageFrame(DrawSize(imageSpots_), spotPlaneSize_.width(), spotPlaneSize_.height());
  return {x * frame.Scale + frame.OriginX, y * frame.Scale + frame.OriginY};
}

void TSHMainForm::ShowSpotToolTip(QPointF pos) {
  const TSHMeasurement& m = session_.Measurement();
  const int selected = session_.SelectedImage();
  // Two steps: the zoomer first undoes zoom and pan, then SpotPictureToImage undoes the fitting of
  // the image into the box.
  const QPointF source = zoomers_.at(imageSpots_)->ControlToSource(pos.x(), pos.y());
  const QPointF image = SpotPictureToImage(source.x(), source.y());
  std::string text;
  // Stale spots belong to other options or another reference: they say nothing until evaluated.
  if (!std::isnan(image.x()) && !session_.SpotsDirty() && session_.Reference().Valid) {
    // Indexing with selected is valid here because SpotPictureToImage returns NaN for a selection
    // outside the list, and that case was ruled out above.
    text = SpotToolTipText(session_.Reference(), m.Images[static_cast<size_t>(selected)].Eval,
                           image.x(), image.y());
  }
  const QString tip = Q(text);
  // Mouse moves within the same lenslet usually give the same text, and then nothing is touched.
  if (imageSpots_->toolTip() == tip) return;
  imageSpots_->setToolTip(tip);
  // A tip already shown follows the mouse to the next lenslet at once.
  if (QToolTip::isVisible()) {
    QToolTip::showText(imageSpots_->mapToGlobal(pos.toPoint()), tip, imageSpots_);
  }
}

bool TSHMainForm::SpotPupilEditable() const {
  const TSHMeasurement& m = session_.Measurement();
  const int selected = session_.SelectedImage();
  // The range tests must come before the access to Images, as the selection can be negative or the
  // list empty.
  return cbEditMouse_->isChecked() && selected >= 0 &&
         selected < static_cast<int>(m.Images.size()) &&
         m.Images[static_cast<size_t>(selected)].Loaded;
}

// Takes over a pupil changed with the mouse. Any such change switches to the manual pupil, as the
// automatic estimate would otherwise replace it at the next refresh.
void TSHMainForm::PupilEdited(const TPupilCircle& circle, int kind) {
  // While the four controls are being set they hold a mixture of old and new values. The updating
  // flag marks that time, and PupilChanged is called once, after it is cleared, with the complete
  // circle in place.
  session_.SetUpdating(true);
  cbPupilManual_->setChecked(true);
  sePupilX_->setValue(circle.X);
  sePupilY_->setValue(circle.Y);
  sePupilR_->setValue(circle.R);
  session_.SetUpdating(false);
  session_.PupilChanged();
  Status(PupilChangeName(kind) + ": x " + FormatFixed(circle.X, 1) + ", y " +
         FormatFixed(circle.Y, 1) + ", r " + FormatFixed(circle.R, 1) +
         " px (entered by hand) - press Evaluate the spots.");
}

// Called by both RefreshImages and RefreshResult. The two pictures share one result and are always
// drawn together, so both sizes are recorded here.
void TSHMainForm::DrawStabilityPictures() {
  const TSHResult& result = session_.Result();
  zoomers_.at(imageStability_)->SetPicture(StabilityPicture(DrawSize(imageStability_), result));
  zoomers_.at(imageTilt_)->SetPicture(TiltPicture(DrawSize(imageTilt_), result));
  drawnSizes_[imageStability_] = DrawSize(imageStability_);
  drawnSizes_[imageTilt_] = DrawSize(imageTilt_);
}

void TSHMainForm::DrawResultPictures() {
  const TSHResult& result = session_.Result();
  const TOpticsResult& optics = session_.Optics();
  // Sets the picture and records its size in one step, so that neither can be forgotten for a box.
  const auto show = [this](TPictureBox* box, const QImage& picture) {
    zoomers_.at(box)->SetPicture(picture);
    drawnSizes_[box] = DrawSize(box);
  };
  show(imageMap_, WavefrontMapPicture(DrawSize(imageMap_), result,
                                      session_.Measurement().Options.Reconstruction));
  show(imageProfile_, CrossSectionPicture(DrawSize(imageProfile_), result));
  show(imageZernike_, ZernikePicture(DrawSize(imageZernike_), result));
  // This picture and the next come from the optics result, the three before them from the
  // wavefront result.
  show(imagePsf_, PsfPicture(DrawSize(imagePsf_), optics));
  show(imageMtf_, MtfPicture(DrawSize(imageMtf_), optics));
}

// Draws again only what no longer fits its box. Changed data with unchanged sizes is not noticed
// here; that is the work of Refresh.
void TSHMainForm::RedrawChangedPictures() {
  if (busy_depth_ > 0) {
    ScheduleRedraw();  // the session is inside a step; draw once it is done
    return;
  }
  const auto changed = [this](TPictureBox* box) {
    const auto it = drawnSizes_.find(box);
    // A box that was never drawn has no entry and counts as changed, which gives it its first
    // picture.
    return it == drawnSizes_.end() || it->second != DrawSize(box);
  };
  if (changed(imageReference_)) DrawReferenceView();
  if (changed(imageSpots_)) DrawSpotView();
  if (changed(imageStability_) || changed(imageTilt_)) DrawStabilityPictures();
  // One changed box redraws all five, since DrawResultPictures makes them together and records all
  // their sizes.
  if (changed(imageMap_) || changed(imageProfile_) || changed(imageZernike_) ||
      changed(imagePsf_) || changed(imageMtf_)) {
    DrawResultPictures();
  }
}

}  // namespace orvo
