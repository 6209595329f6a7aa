// The toolkit's complaints in the test process: GTK's and GLib's warnings and criticals (a control
// given less room than it needs, a size below its minimum), recorded while the object lives. Each
// is still printed as usual. Needs glib-2.0.
#pragma once

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

namespace tooltest {

class GtkLog {
public:
    GtkLog() { g_log_set_default_handler(&GtkLog::Handle, this); }
    ~GtkLog() { g_log_set_default_handler(g_log_default_handler, nullptr); }
    GtkLog(const GtkLog&) = delete;
    GtkLog& operator=(const GtkLog&) = delete;

    // "Domain-LEVEL: message", one an entry.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    static void Handle(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
    {
        if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
            GtkLog* self = static_cast<GtkLog*>(data);
            const char* name = (level & G_LOG_LEVEL_WARNING) ? "WARNING" : "CRITICAL";
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_lines.push_back(std::string(domain ? domain : "") + "-" + name + ": " + (message ? message : ""));
        }
        g_log_default_handler(domain, level, message, nullptr);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace tooltest
