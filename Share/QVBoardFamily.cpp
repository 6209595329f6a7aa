/*
 * Holds one row of facts per board family, exported by name, and the lookup that finds a row by
 * type name. The lookup compares whole names with strcmp against kFamilies in order and returns
 * the first equal row. Null, empty or unmatched text returns kUnknown, whose values equal the VU
 * and WOB rows apart from its empty name. For example, "QVBoardWorkHE" yields 4 and 9 offered, 9
 * selected, border 18 and 14 side keys.
 */
#include "QVBoardFamily.h"

#include <cstring>

namespace {

// The set most rows offer: 4, 9 and 20 targets.
constexpr unsigned kOrientUsual = QV_ORIENT_4 | QV_ORIENT_9 | QV_ORIENT_20;

}  // namespace

// clang-format off
//                                   type name          target counts                               default border keys  tray   pen    touch
const QVFamilyFacts kFamilyGAPD = {"QVBoardWorkGAPD", kOrientUsual,                                 9,  8,  28, false, true,  false};
const QVFamilyFacts kFamilyMO   = {"QVBoardWorkMO",   kOrientUsual,                                 9,  8,  28, false, false, true};
const QVFamilyFacts kFamilyMOD  = {"QVBoardWorkMOD",  QV_ORIENT_4 | QV_ORIENT_12 | QV_ORIENT_20,   12,  8,  28, false, false, false};
const QVFamilyFacts kFamilyHE   = {"QVBoardWorkHE",   QV_ORIENT_4 | QV_ORIENT_9,                    9, 18,  14, false, true,  false};
const QVFamilyFacts kFamilyVU   = {"QVBoardWorkVU",   kOrientUsual,                                 9,  8,  28, false, false, false};
const QVFamilyFacts kFamilyVUX  = {"QVBoardWorkVUX",  kOrientUsual,                                 9,  8,  28, true,  false, false};
const QVFamilyFacts kFamilyWOB  = {"QVBoardWorkWOB",  kOrientUsual,                                 9,  8,  28, false, false, false};
const QVFamilyFacts kFamilyNY   = {"QVBoardWorkNY",   QV_ORIENT_9 | QV_ORIENT_20,                   9, 18,  28, false, true,  false};
// clang-format on

namespace {

const QVFamilyFacts kUnknown = {"", kOrientUsual, 9, 8, 28, false, false, false};
// Only rows listed here can be found by name; a row left out is still reachable through its
// exported name, but never through the lookup.
const QVFamilyFacts* const kFamilies[] = {&kFamilyGAPD, &kFamilyMO,  &kFamilyMOD, &kFamilyHE,
                                          &kFamilyVU,   &kFamilyVUX, &kFamilyWOB, &kFamilyNY};

}  // namespace

const QVFamilyFacts& QVFamilyByTypeName(const char* typeName)
{
    if (typeName && *typeName)
        for (const QVFamilyFacts* f : kFamilies)
            if (std::strcmp(f->typeName, typeName) == 0) return *f;
    return kUnknown;
}
