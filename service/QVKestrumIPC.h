// IPC server for the tools.
#pragma once

class CQVKestrumIPC {
public:
    CQVKestrumIPC();
    virtual ~CQVKestrumIPC();
    // Listens on the loopback interface at port; false when that fails.
    bool Create(int port);
    // A notice of at most three characters to the connected tool (main thread only).
    void Notify(const char* text);
};
