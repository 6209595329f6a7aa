// UDP link to the whiteboard application and TCP link for a second pen.
#pragma once

class CQVBoardIPCSock {
public:
    CQVBoardIPCSock();
    virtual ~CQVBoardIPCSock();
    virtual bool Open();
    virtual void OnReceive(const char* datagram, int len);
    virtual void OnSend(const char* text, int len);
    void SendCommand(unsigned index);
    void SetStyle(int style) { m_style = style; }
    int GetStyle() const { return m_style; }

private:
    int m_style;
};

class CQVBoardDualSock {
public:
    CQVBoardDualSock();
    virtual ~CQVBoardDualSock();
    bool Connect(int port);
    void SendPoint(int type, int x, int y);
    void Close();
};
