// Placeholder until the whiteboard application link is built.
#include "QVBoardIPCSock.h"

#include <cstdio>

CQVBoardIPCSock::CQVBoardIPCSock() : m_style(-1) {}
CQVBoardIPCSock::~CQVBoardIPCSock() = default;

bool CQVBoardIPCSock::Open()
{
    std::printf("[Server]the UDP link to the whiteboard application is not built yet\n");
    return false;
}

void CQVBoardIPCSock::OnReceive(const char*, int) {}
void CQVBoardIPCSock::OnSend(const char*, int) {}
void CQVBoardIPCSock::SendCommand(unsigned) {}

CQVBoardDualSock::CQVBoardDualSock() = default;
CQVBoardDualSock::~CQVBoardDualSock() = default;

bool CQVBoardDualSock::Connect(int port)
{
    std::printf("[Server]the second-pen link is not built yet (port %d)\n", port);
    return false;
}

void CQVBoardDualSock::SendPoint(int, int, int) {}
void CQVBoardDualSock::Close() {}
