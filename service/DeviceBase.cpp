/*
 * Base behaviour shared by every board device: the constructor keeps its own copy of the matched
 * path, and the destructor frees it. The raw reads and writes refuse, and the work-rectangle and
 * report-frame setters do nothing. Identification sends the query repeatedly until a reply's first
 * two bytes are both known, then maps a placeholder board type from that reply.
 */
#include "DeviceBase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// First reply byte -> family class (0 pen boards, 2 pressure boards); -1 when unknown.
int FamilyClass(uint8_t b)
{
    switch (b) {
    case 0xE5: case 0xE6: case 0xE8: case 0xE9: case 0xEA: case 0xEC:
        return 0;
    case 0xC8:
        return 2;
    default:
        return -1;
    }
}

// Second reply byte -> pen-tray key flag (0 or 1); -1 when unknown.
int HandKeyFlag(uint8_t b)
{
    switch (b) {
    case 0xEF: case 0xDD: case 0xDA: case 0x5F: case 0xAF:
        return 0;
    case 0xED: case 0xCE: case 0xCC: case 0xCA: case 0x55: case 0xA5:
        return 1;
    default:
        return -1;
    }
}

}  // namespace

bool IsIdentifyReply(const uint8_t* reply)
{
    return reply && FamilyClass(reply[0]) >= 0 && HandKeyFlag(reply[1]) >= 0;
}

CDeviceBase::CDeviceBase(const DeviceInfo& info)
    : m_handKeys(false), m_bReady(false), m_info(info), m_timeout(500)
{
    // The path is duplicated so that the destructor frees only this object's copy; a null path is
    // stored as an empty copy.
    m_info.path = strdup(info.path ? info.path : "");
}

CDeviceBase::~CDeviceBase()
{
    free(m_info.path);
    m_info.path = nullptr;
}

int CDeviceBase::ReadRaw(uint8_t*, int)
{
    return -1;
}

int CDeviceBase::WriteRaw(const uint8_t*, int)
{
    std::printf("base.........\n");
    return -1;
}

int CDeviceBase::SendStartCommand()
{
    static const uint8_t query[8] = {0xCE, 0, 0, 0, 0, 0, 0, 0};
    return Write(query, 8);
}

bool CDeviceBase::IsDevice(const DeviceInfo* info)
{
    if (!info || !info->path || !m_info.path) return false;
    return std::strcmp(info->path, m_info.path) == 0;
}

bool CDeviceBase::IdentifyBoard()
{
    int& type = m_info.boardType;
    // A type that is no placeholder needs no query: the board is taken as it is, without pen-tray
    // keys.
    if (type != BOARD_QUERY_A && type != BOARD_QUERY_B && type != BOARD_QUERY_C) {
        m_handKeys = false;
        return true;
    }
    // The placeholder as the table gave it decides the mapping; once mapped, a type stays.
    const int placeholder = type;
    bool mapped = false;
    for (;;) {
        if (m_pAbort && m_pAbort->load()) {
            std::printf("quit\n");
            std::fflush(stdout);
            return false;
        }
        SendStartCommand();
        uint8_t reply[8] = {0};
        int n = Read(reply, 8);
        if (n == -1) {
            std::printf("quit\n");
            std::fflush(stdout);
            return false;
        }
        // A short read, an unknown first byte or an unknown flag queries again; the loop ends only
        // on abort, a read of -1, or a reply whose two bytes are both known.
        if (n != 8) continue;
        int cls = FamilyClass(reply[0]);
        if (cls < 0) continue;
        // The type is fixed by the first reply with a known family, even when its flag byte is
        // unknown and the query repeats. Example: placeholder A with a reply of E5 ED gives type 0
        // with pen-tray keys.
        if (!mapped) {
            if (placeholder == BOARD_QUERY_A) {
                type = cls == 0 ? 0 : 2;
                mapped = true;
            } else if (placeholder == BOARD_QUERY_B) {
                type = cls == 0 ? 1 : 4;
                mapped = true;
            }
        }
        int flag = HandKeyFlag(reply[1]);
        if (flag < 0) continue;
        m_handKeys = flag == 1;
        // Placeholder C maps for four flag bytes only; for any other known flag the type stays 23.
        if (type == BOARD_QUERY_C) {
            if (reply[1] == 0x55 || reply[1] == 0x5F) type = 18;
            else if (reply[1] == 0xA5 || reply[1] == 0xAF) type = 19;
        }
        return true;
    }
}

void CDeviceBase::SetWorkRect(int, int, int, int) {}

void CDeviceBase::SetReportFrame(const ReportFrame&) {}
