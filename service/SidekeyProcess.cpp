// Placeholder until side-key processing is built: keys do nothing yet.
#include "SidekeyProcess.h"

CSidekeyProcess::CSidekeyProcess(bool, const wxString&) {}
CSidekeyProcess::~CSidekeyProcess() = default;
void CSidekeyProcess::LoadConfig() {}
void CSidekeyProcess::ReloadEnable() {}
void CSidekeyProcess::ComputePointSize() {}
int CSidekeyProcess::HitTest(int, int) { return -1; }
void CSidekeyProcess::OnKeyIndex(int, int) {}
void CSidekeyProcess::OnKey(const wxString&) {}
void CSidekeyProcess::ExecutePending() {}
void CSidekeyProcess::SendAction(const wxString&, bool) {}
void CSidekeyProcess::SetButtonWords(const wxString&, const wxString&) {}
void CSidekeyProcess::SetRightClick(std::function<void()>) {}
