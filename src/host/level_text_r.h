// A methylation level as R's as.character() writes a double rounded to four
// decimals: up to 15 significant digits, and the shorter of the fixed and
// the scientific form (1e-04 for 0.0001); "NA" and "NaN" as R writes them.
#ifndef TOVA_LEVEL_TEXT_R_H
#define TOVA_LEVEL_TEXT_R_H

#include <string>

std::string level_text(double x);

#endif
