// Placeholder until the IPC server is built.
#include "QVKestrumIPC.h"

#include <cstdio>

CQVKestrumIPC::CQVKestrumIPC() = default;
CQVKestrumIPC::~CQVKestrumIPC() = default;

bool CQVKestrumIPC::Create(int port)
{
    std::printf("[Server]the IPC server for the tools is not built yet: no tool can connect (port %d)\n", port);
    return true;
}

void CQVKestrumIPC::Notify(const char*) {}
