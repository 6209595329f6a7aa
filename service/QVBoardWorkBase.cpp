// Placeholder until the work handlers are built: no board type has a handler yet.
#include "QVBoardWorkBase.h"

#include <cstdio>
#include <cstring>

CQVBoardWorkBase* CQVBoardWorkBase::CreateWork(int boardType)
{
    std::printf("[Server]no work handler is built yet (board type %d)\n", boardType);
    return nullptr;
}

CQVBoardWorkBase::CQVBoardWorkBase()
    : wxThread(wxTHREAD_JOINABLE), m_pDev(nullptr), m_pMouse(nullptr), m_pConversion(nullptr),
      m_pOrient(nullptr), m_pSidekey(nullptr), m_devX(0), m_devY(0), m_screenX(0), m_screenY(0),
      m_pData(nullptr), m_dataLen(8), m_bKeyDone(0), m_bKeyDone2(0), m_mode(MODE_NORMAL)
{
}

CQVBoardWorkBase::~CQVBoardWorkBase()
{
    Release();
}

bool CQVBoardWorkBase::CheckData()
{
    return false;
}

int CQVBoardWorkBase::SendStartCommand()
{
    return m_pDev ? m_pDev->SendStartCommand() : -1;
}

bool CQVBoardWorkBase::Init(CDeviceBase* device)
{
    m_pDev = device;
    return true;
}

int CQVBoardWorkBase::ReadData(uint8_t* buf, int len)
{
    return m_pDev ? m_pDev->Read(buf, len) : -1;
}

int CQVBoardWorkBase::WriteData(const uint8_t* buf, int len)
{
    return m_pDev ? m_pDev->Write(buf, len) : -1;
}

bool CQVBoardWorkBase::HitSideKey(int, int, int)
{
    return false;
}

bool CQVBoardWorkBase::DoCommand(int, int)
{
    return false;
}

bool CQVBoardWorkBase::IsDevice(const DeviceInfo* info)
{
    return m_pDev && m_pDev->IsDevice(info);
}

void CQVBoardWorkBase::DoTimerAction(int) {}
void CQVBoardWorkBase::LookupKeyCode() {}
void CQVBoardWorkBase::SaveDevicePath() {}

void CQVBoardWorkBase::Release()
{
    if (m_pDev) {
        m_pDev->Close();
        delete m_pDev;
        m_pDev = nullptr;
    }
    delete[] m_pData;
    m_pData = nullptr;
}

wxThread::ExitCode CQVBoardWorkBase::Entry()
{
    return nullptr;
}
