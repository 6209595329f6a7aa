// The family facts the tools read by type name.
#include <gtest/gtest.h>

#include <string>

#include "QVBoardFamily.h"

namespace {

// One expected answer: the facts a type name must map to, with counts as a mask of QV_ORIENT_
// bits.
struct Row {
    const char* typeName;
    unsigned counts;
    int selected;
    int border;
    int keys;
    bool tray, pen, touch;
};

TEST(BoardFamily, ToolFactsByTypeName)
{
    const unsigned usual = QV_ORIENT_4 | QV_ORIENT_9 | QV_ORIENT_20;
    const Row rows[] = {
        {"QVBoardWorkGAPD", usual, 9, 8, 28, false, true, false},
        {"QVBoardWorkMO", usual, 9, 8, 28, false, false, true},
        {"QVBoardWorkMOD", QV_ORIENT_4 | QV_ORIENT_12 | QV_ORIENT_20, 12, 8, 28, false, false, false},
        {"QVBoardWorkHE", QV_ORIENT_4 | QV_ORIENT_9, 9, 18, 14, false, true, false},
        {"QVBoardWorkVU", usual, 9, 8, 28, false, false, false},
        {"QVBoardWorkVUX", usual, 9, 8, 28, true, false, false},
        {"QVBoardWorkWOB", usual, 9, 8, 28, false, false, false},
        {"QVBoardWorkNY", QV_ORIENT_9 | QV_ORIENT_20, 9, 18, 28, false, true, false},
        // Unknown names, a prefix, a different case and no name at all get the defaults.
        {"", usual, 9, 8, 28, false, false, false},
        {"QVBoardWorkGA", usual, 9, 8, 28, false, false, false},
        {"QVBoardWorkVUD", usual, 9, 8, 28, false, false, false},
        {"qvboardworkmo", usual, 9, 8, 28, false, false, false},
        {nullptr, usual, 9, 8, 28, false, false, false},
    };
    for (const Row& r : rows) {
        // Labels each failure with the row's name; a null name is shown as (null).
        SCOPED_TRACE(r.typeName ? r.typeName : "(null)");
        const QVFamilyFacts& f = QVFamilyByTypeName(r.typeName);
        const bool known = r.typeName && std::string(f.typeName) == r.typeName;
        // A name counts as known only when the returned facts carry that very name; any other
        // answer must be the default entry, whose type name is empty.
        EXPECT_EQ(known || !*f.typeName, true);
        EXPECT_EQ(f.orientCounts, r.counts);
        EXPECT_EQ(f.orientDefault, r.selected);
        EXPECT_EQ(f.orientBorder, r.border);
        EXPECT_EQ(f.sideKeyCount, r.keys);
        EXPECT_EQ(f.trayKeyChoice, r.tray);
        EXPECT_EQ(f.penButtons, r.pen);
        EXPECT_EQ(f.touchRecognition, r.touch);
    }
    // The default selection is always one of the offered counts.
    for (const QVFamilyFacts* f : {&kFamilyGAPD, &kFamilyMO, &kFamilyMOD, &kFamilyHE, &kFamilyVU, &kFamilyVUX,
                                   &kFamilyWOB, &kFamilyNY}) {
        // Only 9 and 12 appear as defaults among these families, so the bit is chosen from those
        // two. For example, MOD's default 12 must find QV_ORIENT_12 in its mask, and HE's default
        // 9 must find QV_ORIENT_9.
        const unsigned bit = f->orientDefault == 12 ? QV_ORIENT_12 : QV_ORIENT_9;
        EXPECT_NE(f->orientCounts & bit, 0u) << f->typeName;
        // Looking a family up by its own type name must return that very object, not the default
        // entry and not a copy.
        EXPECT_EQ(&QVFamilyByTypeName(f->typeName), f);
    }
}

}  // namespace
