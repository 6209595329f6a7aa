#include "DualPointer.h"

#include "WorkTypes.h"

CDualPointer::CDualPointer(const DualPointerSteps& steps)
    : m_steps(steps), m_dual(false), m_split(false), m_line(-1), m_generation(0), m_seenGeneration(0)
{
}

bool CDualPointer::Command(int cmd, int arg)
{
    if (!m_steps.available) return false;
    switch (cmd) {
    case CMD_START_DUAL:
        // Split mode, when on, stays on.
        m_dual = true;
        return true;
    case CMD_START_DUAL_SPLIT:
        m_dual = true;
        if (m_steps.split) {
            m_split = true;
            ++m_generation;
        }
        return true;
    case CMD_SHUTDOWN_DUAL:
        m_dual = false;
        m_split = false;
        ++m_generation;
        if (m_steps.shutdownDropsLine) m_line = -1;
        return true;
    case CMD_WORK_RECT:
        if (!m_steps.split) return false;
        m_line = arg;
        return true;
    default:
        return false;
    }
}

SideKeyStroke CDualPointer::KeyFor(int index, int pointer) const
{
    const int touching = pointer == 2 ? 2 : 1;
    const bool byColumn = m_steps.split ? m_split : m_dual;
    if (!byColumn) return {touching, 1};
    const int column = index >= kKeysPerColumn ? 2 : 1;
    if (m_steps.otherColumnIgnored && column != touching) return {0, 0};
    return {column, column};
}
