#include "DualPointer.h"

#include "WorkTypes.h"

CDualPointer::CDualPointer(const DualPointerSteps& steps)
    : m_steps(steps), m_mode(0), m_line(-1), m_hold{{0}, {0}}
{
}

bool CDualPointer::Command(int cmd, int arg)
{
    if (!m_steps.available) return false;
    // Commands come on the main thread only: the new mode is stored whole.
    DualMode m = Mode();
    switch (cmd) {
    case CMD_START_DUAL:
        // Split mode, when on, stays on; dual mode already on changes nothing.
        if (m.dual) return true;
        m.dual = true;
        break;
    case CMD_START_DUAL_SPLIT:
        if (!m_steps.split) {
            if (m.dual) return true;
        } else {
            // Split mode begins anew even when it was on.
            m.split = true;
        }
        m.dual = true;
        break;
    case CMD_SHUTDOWN_DUAL:
        m.dual = false;
        m.split = false;
        if (m_steps.shutdownDropsLine) m_line = -1;
        break;
    case CMD_WORK_RECT:
        if (!m_steps.split) return false;
        m_line = arg;
        return true;
    default:
        return false;
    }
    ++m.generation;
    m_mode = Pack(m);
    return true;
}

int CDualPointer::MovedStrokes(const DualMode& before, const DualMode& after, int screenWidth) const
{
    int moved = 0;
    const Hold hold1 = HoldOf(1), hold2 = HoldOf(2);
    if (!after.dual) {
        // Pointer 2 is driven in dual mode only.
        moved |= 2;
    } else if (!m_steps.split) {
        // The second pen leaves the desktop pointer for the remote one.
        if (!before.dual && hold1.held && hold1.pen == 2) moved |= 1;
    } else if (after.split) {
        const SplitLine line = LineOn(screenWidth);
        if (hold1.held && line.Right(hold1.x)) moved |= 1;
        if (hold2.held && line.Left(hold2.x)) moved |= 2;
    }
    return moved;
}

SideKeyStroke CDualPointer::KeyFor(int index, int pointer, const DualMode& mode) const
{
    const int touching = pointer == 2 ? 2 : 1;
    const bool byColumn = m_steps.split ? mode.split : mode.dual;
    if (!byColumn) return {touching, 1};
    const int column = index >= kKeysPerColumn ? 2 : 1;
    if (m_steps.otherColumnIgnored && column != touching) return {0, 0};
    return {column, column};
}
