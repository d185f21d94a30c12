#pragma once

// How well the valid lenslets of an analysis fill its pupil: a vignetted beam, or a pupil placed
// beside the light, leaves lattice cells of the pupil without a spot and spots outside it.

#include "shcore/evaluation.h"
#include "shcore/lattice.h"

namespace orvo {

struct TPupilFill {
  bool Known = false;  // false without a grid or a pupil, or for an absurdly large pupil
  int Cells = 0;       // lattice cells whose centre lies in the pupil, the obstruction left out
  int ValidCells = 0;  // of those, the cells whose lenslet has a valid spot
  int ValidSpots = 0;  // lenslets with a valid spot in a majority of the valid images
  int Outside = 0;     // of those, the ones whose cell centre lies outside the pupil
};

// The cells count by the grid points of the reference's grid inside the annulus
// obstruction x r <= distance from the pupil centre <= r.
TPupilFill PupilFill(const TSHReference& reference, const TSHPupil& pupil, double obstruction,
                     const TSHImageEvals& images);

}  // namespace orvo
