// Dual-pointer mode of the boards whose second pen or second touch can drive a pointer of its own:
// pointer 1 is the desktop pointer, pointer 2 the remote pointer that the second-pen link carries to
// the whiteboard application. The whiteboard application switches the mode on and off, and for the
// boards that divide the screen, sets the vertical line left of which pointer 1 is driven and right
// of which pointer 2. Plain logic: the mode as one value, which pointer a soft key or a point
// belongs to, and which pointer's stroke a change of mode gives to the other pointer (from the
// strokes the handler notes as it presses); the handlers press and release.
#pragma once

#include <atomic>
#include <cstdint>

// Where the families' dual modes differ (each board type's row, BoardFamily.h).
struct DualPointerSteps {
    bool available;           // the whiteboard application's dual commands switch a dual mode
    bool split;               // CMD_START_DUAL_SPLIT divides the screen at the line CMD_WORK_RECT
                              // sets; without it, it is CMD_START_DUAL and no line is taken
    bool otherColumnIgnored;  // a soft key of the other pointer's column is taken without effect
                              // (else it fires for the pointer of its column, whoever touched it)
    bool shutdownDropsLine;   // CMD_SHUTDOWN_DUAL drops the line: half the screen again
    const uint8_t* onFrame;   // written to the board when dual mode starts; null: none
    const uint8_t* offFrame;  // written when it ends
    int frameLength;
    const char* shutdownLine; // the line CMD_SHUTDOWN_DUAL prints (the other commands print theirs
                              // too); null: the commands print nothing
};

// The line that divides the screen in split mode, in screen pixels. It comes from the whiteboard
// application as any int: compared in 64 bits.
class SplitLine {
public:
    // Half the width of the band either side of the line where a lone point drives no pointer.
    static constexpr int kBand = 3;

    explicit SplitLine(int64_t x) : m_x(x) {}
    int64_t X() const { return m_x; }
    // A point left of the band (pointer 1's side), right of it (pointer 2's side).
    bool Left(double sx) const { return sx < static_cast<double>(m_x - kBand); }
    bool Right(double sx) const { return sx > static_cast<double>(m_x + kBand); }
    // For two touches at once the right side begins just above the line.
    bool RightOfLine(double sx) const { return sx > static_cast<double>(m_x); }
    // The pointer a lone point drives: 1 left of the band, 2 right of it, 0 in it.
    int SideOf(double sx) const { return Left(sx) ? 1 : Right(sx) ? 2 : 0; }

private:
    int64_t m_x;
};

// The soft key a touch fires: the pointer whose stroke it belongs to (its key fires once per
// stroke; 0: the key is taken without effect) and the pointer whose words it sends (2 puts the
// second pen's prefix before a tool word).
struct SideKeyStroke {
    int stroke;
    int words;
};

// The mode as one value: the handler takes it once per report, so that a report is handled wholly
// in the mode before a command or wholly in the mode after it.
struct DualMode {
    bool dual = false;
    bool split = false;
    // Counts the changes of which touch drives which pointer: dual mode begins or ends, split mode
    // begins. A handler forgets which touch drove which pointer when it changes.
    unsigned generation = 0;
};

class CDualPointer {
public:
    // Keys 0 to 13 form the left column of soft keys, 14 to 27 the right one.
    static constexpr int kKeysPerColumn = 14;

    explicit CDualPointer(const DualPointerSteps& steps);

    // A command of the whiteboard application (main thread): CMD_START_DUAL, CMD_START_DUAL_SPLIT,
    // CMD_SHUTDOWN_DUAL, CMD_WORK_RECT. Changes the mode; false for a command the family does not
    // take (the link, the board and the printed lines are the handler's).
    bool Command(int cmd, int arg);

    DualMode Mode() const { return Unpack(m_mode.load()); }
    bool IsDual() const { return Mode().dual; }
    bool IsSplit() const { return Mode().split; }
    // The line as the whiteboard application gave it; 0 or less: none.
    int Line() const { return m_line; }
    // The line in force on a screen of this width: the application's, else half the screen.
    SplitLine LineOn(int screenWidth) const
    {
        const int line = m_line;
        return SplitLine(line > 0 ? line : screenWidth / 2);
    }

    // The stroke that holds a pointer (1 or 2) as the handler's thread last pressed or dragged it:
    // the pen whose reports drive it (2 the second pen of a board that tells its pens apart, else
    // 1) and its screen x. Forgotten when the handler lets go of the pointer.
    void NoteHold(int pointer, int pen, int x)
    {
        if (pointer == 1 || pointer == 2) m_hold[pointer - 1] = PackHold(pen, x);
    }
    void NoteLetGo(int pointer)
    {
        if (pointer == 1 || pointer == 2) m_hold[pointer - 1] = 0;
    }
    bool Held(int pointer) const { return HeldBy(pointer) != 0; }
    // The pen whose stroke holds the pointer (1 or 2), 0 none.
    int HeldBy(int pointer) const
    {
        if (pointer != 1 && pointer != 2) return 0;
        const Hold h = HoldOf(pointer);
        return h.held ? h.pen : 0;
    }

    // The pointers whose strokes a change of mode from `before` to `after` gives to the other
    // pointer (bit 0 pointer 1, bit 1 pointer 2), on a screen of this width: pointer 2's whenever
    // dual mode is off after it; pointer 1's when dual mode begins while the second pen holds it
    // (boards that tell their pens apart); when split mode begins, a pointer held on the other
    // pointer's side of the line (boards that divide the screen; a stroke in the band around the
    // line stays where it is).
    int MovedStrokes(const DualMode& before, const DualMode& after, int screenWidth) const;

    // The soft key of this index touched by a pointer (2 the second pen or touch, any other value
    // the first), in a mode. The keys go by column while the second pointer has a column of its own
    // (split mode for a family that divides the screen, dual mode for one that does not);
    // otherwise every key sends the first pointer's words and fires once per stroke of the touching
    // pointer.
    SideKeyStroke KeyFor(int index, int pointer, const DualMode& mode) const;

private:
    // Bit 0 dual, bit 1 split, the generation above them.
    static DualMode Unpack(unsigned word)
    {
        DualMode m;
        m.dual = (word & 1u) != 0;
        m.split = (word & 2u) != 0;
        m.generation = word >> 2;
        return m;
    }
    static unsigned Pack(const DualMode& m)
    {
        return (m.generation << 2) | (m.split ? 2u : 0u) | (m.dual ? 1u : 0u);
    }
    // A hold in one word: the pen (1 or 2; a word of 0 is no hold) above the screen x.
    static int64_t PackHold(int pen, int x)
    {
        return (static_cast<int64_t>(pen == 2 ? 2 : 1) << 32) | static_cast<uint32_t>(x);
    }
    struct Hold {
        bool held;
        int pen;
        int x;
    };
    Hold HoldOf(int pointer) const
    {
        const int64_t w = m_hold[pointer - 1];
        return {w != 0, static_cast<int>(w >> 32), static_cast<int>(static_cast<uint32_t>(w))};
    }

    const DualPointerSteps m_steps;
    // Set on the main thread, read by the handler's.
    std::atomic<unsigned> m_mode;
    std::atomic<int> m_line;
    // Set by the handler's thread; read by both.
    std::atomic<int64_t> m_hold[2];
};
