// What the fuzz targets share: a private working folder holding the configuration file the
// programs read, and a reader that takes bounded pieces of a fuzz input one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvfuzz {

// Makes a fresh folder (in shared memory when there is some) with Config/config.xml copied from
// the source tree, and makes it the working folder, as the programs' install folder is theirs.
// Once per process; returns the folder. The fuzzer is then to be given absolute paths.
const std::string& EnterWorkFolder();

// Puts the shipped configuration file back (a target that writes one of its own restores it);
// with a section, only that one and the global one (a smaller file loads faster).
void RestoreConfig(const char* section = nullptr);

// Takes an input apart front to back; once it is used up every read gives zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    size_t Left() const { return m_size - m_pos; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // Up to n bytes (fewer at the end).
    std::string Bytes(size_t n)
    {
        const size_t k = n < Left() ? n : Left();
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), k);
        m_pos += k;
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace qvfuzz
