// A tabix layout given from R: four integers, the sequence, start and end
// columns (from 1) and whether starts are 0-based.
#ifndef TOVA_TABIX_LAYOUT_R_H
#define TOVA_TABIX_LAYOUT_R_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "sequence/tabix_entries.h"

tabix_layout tabix_layout_of(SEXP layout);

#endif
