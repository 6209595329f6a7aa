// The hot-plug notifier in this process over emulated boards: real udev enumeration and monitor,
// real HID and bridge devices; a recording sink stands in for the application.
#include <gtest/gtest.h>

#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BoardEmulator.h"
#include "QVBoardNotifyLinux.h"
#include "qvtest.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

// A reply after which the tests expect the board to be started with hand keys; the HID test sees
// type 0 from it and the bridge test sees the same key flag from a similar reply.
const Bytes kGaWithKeys = {0xE5, 0xED, 0, 0, 0, 0, 0, 0};
// An all-zero reply: the notifier asks again after each one, so a board given {kZero, kZero,
// reply} is queried three times.
const Bytes kZero = Bytes(8, 0);

// Records what the notifier hands the application; works the device it is given (keeps it open
// until its removal) unless told to refuse it.
class RecordingSink : public CNotifySink {
public:
    // One record per StartWork call, refused ones included, so Starts() counts attempts rather
    // than devices held. The thread id lets a test check that the call came from the notifier's
    // own thread.
    struct Started {
        int type;
        bool handKeys;
        std::string path;
        std::thread::id thread;
    };

    // Closes and deletes a device still held when the test ends, since no removal will come for
    // it.
    ~RecordingSink() override { Release(); }

    // Records the call first and decides after. When it refuses, the sink closes and deletes the
    // device itself; when it accepts, it keeps the pointer until StopWork matches it or Release
    // runs. The return value decides whether the notifier counts as running: the refused-start
    // test sees IsRunning() stay false.
    bool StartWork(int boardType, CDeviceBase* device) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started.push_back({boardType, device->HasHandKeys(), device->Path(), std::this_thread::get_id()});
        // A second device is refused while one is held, so at most one device is worked at a time.
        if (!accept || m_worked) {
            device->Close();
            delete device;
            return false;
        }
        m_worked = device;
        return true;
    }

    // Every removal is recorded, also of devices never worked, such as the unsupported mouse; a
    // null path is stored as an empty string.
    bool StopWork(const DeviceInfo* removed) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped.push_back(removed->path ? removed->path : "");
        // Returns false for any removal other than the held device's, which leaves the notifier
        // running; the mouse test relies on this.
        if (!m_worked || !m_worked->IsDevice(removed)) return false;
        m_worked->Close();
        delete m_worked;
        m_worked = nullptr;
        return true;
    }

    // Returns a copy taken under the lock, so the test thread can read while the notifier thread
    // appends.
    std::vector<Started> Starts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    std::vector<std::string> Stops()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }
    bool Working()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_worked != nullptr;
    }
    // Deleting a null pointer does nothing, so this can run with nothing held and again from the
    // destructor.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_worked) m_worked->Close();
        delete m_worked;
        m_worked = nullptr;
    }

    // Atomic because the test thread sets it without the mutex while the notifier thread reads it
    // in StartWork.
    std::atomic<bool> accept{true};

private:
    std::mutex m_mutex;
    std::vector<Started> m_started;
    std::vector<std::string> m_stopped;
    // Owned by the sink while set: it is closed and deleted by StopWork, Release or the
    // destructor.
    CDeviceBase* m_worked = nullptr;
};

// The notifier with the entries of a test, and the device info its factory is asked for.
class TestNotifier : public CQVBoardNotifyLinux {
public:
    using CQVBoardNotifyLinux::CQVBoardNotifyLinux;
    // Each getter returns a copy under m_createdMutex, because CreateDevice fills these vectors on
    // the notifier thread.
    std::vector<DeviceInfo> Created()
    {
        std::lock_guard<std::mutex> lock(m_createdMutex);
        return m_created;
    }
    std::vector<std::string> CreatedPaths()
    {
        std::lock_guard<std::mutex> lock(m_createdMutex);
        return m_paths;
    }
    std::thread::id LastCreateThread()
    {
        std::lock_guard<std::mutex> lock(m_createdMutex);
        return m_thread;
    }

protected:
    // Records the requested entry, the path text at that moment and the calling thread, then hands
    // over to the real factory. The braces release the lock before the base call, so the factory
    // never runs while m_createdMutex is held.
    CDeviceBase* CreateDevice(const DeviceInfo& info) override
    {
        {
            std::lock_guard<std::mutex> lock(m_createdMutex);
            m_created.push_back(info);
            // A null path is kept as an empty string, so CreatedPaths() always has one entry per
            // creation.
            m_paths.emplace_back(info.path ? info.path : "");
            m_thread = std::this_thread::get_id();
        }
        return CQVBoardNotifyLinux::CreateDevice(info);
    }

private:
    std::mutex m_createdMutex;
    std::vector<DeviceInfo> m_created;
    std::vector<std::string> m_paths;
    std::thread::id m_thread;
};

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips before the notifier exists, so TearDown finds a null pointer and has nothing to
        // stop.
        if (!tb.Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
        notifier.reset(new TestNotifier(&sink));
    }
    void TearDown() override
    {
        // Stopping here, before members are destroyed, ends the notifier thread while the sink and
        // testbed it uses still exist.
        if (notifier) notifier->Stop();
    }
    void StartWithBuiltInTable()
    {
        // The built-in table has to be loaded before Start; tests that call AddDeviceId instead
        // start with only their own entry.
        ASSERT_TRUE(notifier->InitDeviceIds());
        ASSERT_TRUE(notifier->Start());
    }
    // Counts StartWork calls, so refused starts count too.
    bool WaitForStarts(size_t n, milliseconds timeout = milliseconds(3000))
    {
        return qvtest::WaitUntil([&] { return sink.Starts().size() >= n; }, timeout);
    }
    bool WaitForCreated(size_t n, milliseconds timeout = milliseconds(3000))
    {
        return qvtest::WaitUntil([&] { return notifier->Created().size() >= n; }, timeout);
    }

    qvboards::Testbed tb;
    RecordingSink sink;
    // Members are destroyed in reverse order: notifier first, then sink, then testbed.
    std::unique_ptr<TestNotifier> notifier;  // stopped before the sink and the testbed go
};

}  // namespace

// The serial bridge entry carries baud 19200 and the HID entry carries 0. Both map to board type
// 21, and every entry starts with no path and a zero reserved field.
TEST_F(NotifierTest, BuiltInTable)
{
    ASSERT_TRUE(notifier->InitDeviceIds());
    const std::vector<DeviceInfo>& ids = notifier->DeviceIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].vendorId, 0x10C4);
    EXPECT_EQ(ids[0].productId, 0xEA60);
    EXPECT_EQ(ids[0].kind, DEVICE_KIND_SERIAL);
    EXPECT_EQ(ids[0].boardType, 21);
    EXPECT_EQ(ids[0].baud, 19200);
    EXPECT_EQ(ids[1].vendorId, 0x1314);
    EXPECT_EQ(ids[1].productId, 0x1000);
    EXPECT_EQ(ids[1].kind, DEVICE_KIND_HID);
    EXPECT_EQ(ids[1].boardType, 21);
    EXPECT_EQ(ids[1].baud, 0);
    for (const DeviceInfo& id : ids) {
        EXPECT_EQ(id.path, nullptr);
        EXPECT_EQ(id.reserved, 0);
    }
}

TEST_F(NotifierTest, PluggedHidBoardIsIdentifiedAndItsRemovalEndsTheWork)
{
    StartWithBuiltInTable();
    Board board(tb, Board::HID);
    board.SetIdentifyReplies({kZero, kZero, kGaWithKeys});
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(board.WaitForQueries(1, milliseconds(3000)));
    // Measured from plug to the first write: the notifier waits at least 450 ms before its first
    // query, and the upper bound grows with the time scale of slow runs.
    const auto firstQuery = board.Writes()[0].time - board.PlugTime();
    EXPECT_GE(duration_cast<milliseconds>(firstQuery).count(), 450);
    EXPECT_LT(duration_cast<milliseconds>(firstQuery).count(), 3000 * qvtest::TimeScale());
    EXPECT_EQ(board.Writes()[0].bytes, (Bytes{0x02, 0x08, 0xCE, 0, 0, 0, 0, 0, 0, 0}));

    ASSERT_TRUE(WaitForStarts(1));
    // Three queries: two kZero replies, then the valid one.
    EXPECT_EQ(board.Queries(), 3u);  // asked again after each 00 reply
    RecordingSink::Started s = sink.Starts()[0];
    // The started type comes from the identify reply, not from the table's 21.
    EXPECT_EQ(s.type, 0);
    EXPECT_TRUE(s.handKeys);
    EXPECT_EQ(s.path, board.InterfaceDevpath());
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_TRUE(notifier->IsRunning());
    // Present until it is unplugged.
    DeviceInfo handed = {};
    // Only kind and path are set: presence is judged by the interface path handed to StartWork.
    // The pointer into s.path stays valid because s outlives these checks.
    handed.kind = DEVICE_KIND_HID;
    handed.path = &s.path[0];
    EXPECT_TRUE(notifier->IsPresent(handed));

    board.Unplug();
    // Presence is checked at once after the unplug, without waiting for the removal event.
    EXPECT_FALSE(notifier->IsPresent(handed));
    // The removal event reaches StopWork, which returns true for the held device, and that ends
    // the running state.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !notifier->IsRunning(); }, milliseconds(2000)));
    EXPECT_FALSE(sink.Working());
    EXPECT_EQ(sink.Stops(), std::vector<std::string>{board.InterfaceDevpath()});

    // Plugged in again, it is worked again.
    Board again(tb, Board::HID);
    // A single valid reply is enough, so a board plugged again after a removal is queried from
    // scratch.
    again.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(again.Plug());
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_TRUE(notifier->IsRunning());
}

TEST_F(NotifierTest, BridgeBoardIsSetTo19200EightNoneOneRaw)
{
    StartWithBuiltInTable();
    Board bridge(tb, Board::BRIDGE);
    // The table holds 0x10C4/0xEA60; upper-case sysfs text has to parse to the same numbers.
    bridge.SetIds("10C4", "EA60");  // capital letters in sysfs are still hexadecimal
    bridge.SetIdentifyReplies({kZero, {0xC8, 0xCA, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(bridge.Plug());
    ASSERT_TRUE(bridge.WaitForQueries(1, milliseconds(1500)));
    // The bridge is sent qvboards::kQuery, not the HID report seen in the HID test.
    EXPECT_EQ(bridge.Writes()[0].bytes, qvboards::kQuery);
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(sink.Starts()[0].type, 2);
    EXPECT_TRUE(sink.Starts()[0].handKeys);
    EXPECT_EQ(bridge.Queries(), 2u);

    // An empty string means the serial line settings match those in the test name.
    EXPECT_EQ(bridge.LineProblems(B19200), "");
}

TEST_F(NotifierTest, BoardsPresentAtStartAreFoundByTheScan)
{
    Board first(tb, Board::HID, "1-1");
    first.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(first.Plug());
    Board second(tb, Board::BRIDGE, "1-2");
    second.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(second.Plug());
    // Both boards are plugged before Start, so only the start-up enumeration can find them.
    StartWithBuiltInTable();
    ASSERT_TRUE(WaitForStarts(1));
    // Leaves time for a second start to show up if the scan did not stop at the first board.
    std::this_thread::sleep_for(milliseconds(1200));
    // One of them is worked; the other is not even asked.
    ASSERT_EQ(sink.Starts().size(), 1u);
    // Which of the two boards is queried depends on the scan order, so only the sum is checked.
    EXPECT_EQ(first.Queries() + second.Queries(), 1u);
    EXPECT_EQ(notifier->Created().size(), 1u);
}

TEST_F(NotifierTest, WhileABoardIsWorkedOnlyItsRemovalCounts)
{
    // Ids outside the table: the mouse is never created, but its removal still reaches StopWork.
    Board mouse(tb, Board::HID, "1-3");
    mouse.SetIds("046d", "c077");
    ASSERT_TRUE(mouse.Plug());
    StartWithBuiltInTable();
    Board board(tb, Board::HID, "1-1");
    board.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(WaitForStarts(1));

    // A second supported board is ignored, also after the first is removed.
    Board second(tb, Board::BRIDGE, "1-2");
    second.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(second.Plug());
    // An unsupported device goes: nothing changes.
    mouse.Unplug();
    // The first recorded stop is the mouse's, and StopWork's false return keeps the board worked.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !sink.Stops().empty(); }, milliseconds(2000)));
    EXPECT_EQ(sink.Stops()[0], mouse.InterfaceDevpath());
    EXPECT_TRUE(notifier->IsRunning());
    EXPECT_TRUE(sink.Working());

    board.Unplug();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !notifier->IsRunning(); }, milliseconds(2000)));
    // A supported board plugged while another was worked is not taken up later, even once the
    // notifier is idle.
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(second.Queries(), 0u);
    EXPECT_EQ(sink.Starts().size(), 1u);
}

TEST_F(NotifierTest, RemovalIsRecognisedWithoutTheUsbDevice)
{
    StartWithBuiltInTable();
    Board board(tb, Board::HID);
    board.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(WaitForStarts(1));
    // The USB device above the interface can no longer be found when the removal comes in.
    umockdev_testbed_set_property(tb.Get(), board.UsbPath().c_str(), "DEVTYPE", "gone");
    // The DEVTYPE change above means the USB parent is no longer found when the removal arrives;
    // the work still ends, so the held device is matched from the interface itself.
    board.Unplug();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !notifier->IsRunning(); }, milliseconds(2000)));
    EXPECT_FALSE(sink.Working());
}

TEST_F(NotifierTest, FailedIdentificationLeavesTheNotifierIdle)
{
    StartWithBuiltInTable();
    {
        Board silent(tb, Board::HID);  // never answers the query
        ASSERT_TRUE(silent.Plug());
        // Two queries show the silent board is being asked again; the unplug then makes the
        // pending read fail.
        ASSERT_TRUE(silent.WaitForQueries(2, milliseconds(3000)));
        silent.Unplug();  // the read fails: "quit"
    }
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_TRUE(sink.Starts().empty());
    EXPECT_FALSE(notifier->IsRunning());

    // A refused start leaves it idle too.
    sink.accept = false;
    Board refused(tb, Board::BRIDGE, "1-2");
    refused.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(refused.Plug());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_FALSE(notifier->IsRunning());
    // A "change" event while idle is ignored.
    umockdev_testbed_uevent(tb.Get(), ("/sys" + refused.InterfaceDevpath()).c_str(), "change");
    std::this_thread::sleep_for(milliseconds(900));
    EXPECT_EQ(refused.Queries(), 1u);

    sink.accept = true;
    Board board(tb, Board::HID, "1-1");
    board.SetIdentifyReplies({kGaWithKeys});
    ASSERT_TRUE(board.Plug());
    // Two starts: the refused one above and this accepted one.
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_TRUE(notifier->IsRunning());
}

namespace {
// Asks the notifier to stop and tells how long until its thread has ended.
int64_t StopMs(CQVBoardNotifyBase& notifier, const char* when)
{
    // steady_clock is monotonic, so a change of wall-clock time cannot distort the measured stop
    // time.
    auto t0 = steady_clock::now();
    notifier.Stop();
    int64_t ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    std::printf("notifier stopped %s in %lld ms\n", when, static_cast<long long>(ms));
    return ms;
}
}  // namespace

TEST_F(NotifierTest, StopEndsTheThreadWithinASecondAndAHalf)
{
    StartWithBuiltInTable();
    // Lets the thread settle into waiting for events before the stop.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LT(StopMs(*notifier, "while waiting"), 1500 * qvtest::TimeScale());

    // Also during the identification of a board that never gives a valid reply: one that answers
    // "00" at once, and one that does not answer (the read waits for its time-out).
    for (bool answers : {true, false}) {
        // Each pass builds a fresh notifier; the reset destroys the previous one, which was
        // already stopped.
        notifier.reset(new TestNotifier(&sink));
        Board board(tb, Board::HID);
        if (answers) board.SetIdentifyReplies({kZero});
        ASSERT_TRUE(board.Plug());
        StartWithBuiltInTable();
        // A second query shows the notifier is inside its identification loop.
        ASSERT_TRUE(board.WaitForQueries(2, milliseconds(3000)));
        std::this_thread::sleep_for(milliseconds(100));  // in the middle of a read
        EXPECT_LT(StopMs(*notifier, answers ? "while a board answers 00" : "while a board is silent"),
                  1500 * qvtest::TimeScale());
        board.Unplug();
    }
    // Neither board ever gave a valid reply, so nothing was started.
    EXPECT_TRUE(sink.Starts().empty());

    // And during the pause before the device is opened.
    notifier.reset(new TestNotifier(&sink));
    StartWithBuiltInTable();
    Board late(tb, Board::BRIDGE, "1-2");
    ASSERT_TRUE(late.Plug());
    // Created but not yet queried: the stop lands in the pause before the device is opened, which
    // the HID test measures at 450 ms or more.
    ASSERT_TRUE(WaitForCreated(1));
    EXPECT_LT(StopMs(*notifier, "before the device is opened"), 1500 * qvtest::TimeScale());
    EXPECT_EQ(late.Queries(), 0u);
}

TEST_F(NotifierTest, HubCheckedBoardTypes)
{
    // Only this entry is loaded, since InitDeviceIds is not called; its board type is 16.
    notifier->AddDeviceId(0x1314, 0x1000, DEVICE_KIND_HID, 16, 0);
    // Two hubs that differ only in product id; the test expects only the board behind the 1055 hub
    // to be taken.
    std::string wrongHub = tb.AddUsbDevice("1-1", "1314", "1056", "Hub", "", false);
    std::string rightHub = tb.AddUsbDevice("1-2", "1314", "1055", "Hub", "", false);
    Board behindWrong(tb, Board::HID, "1-1.1");
    behindWrong.SetParent(wrongHub);
    ASSERT_TRUE(behindWrong.Plug());
    ASSERT_TRUE(notifier->Start());
    std::this_thread::sleep_for(milliseconds(500));
    Board alone(tb, Board::HID, "1-3");  // no hub at all
    ASSERT_TRUE(alone.Plug());
    std::this_thread::sleep_for(milliseconds(500));
    Board behindRight(tb, Board::HID, "1-2.1");
    behindRight.SetParent(rightHub);
    ASSERT_TRUE(behindRight.Plug());
    ASSERT_TRUE(WaitForStarts(1));
    // Stopping before reading CreatedPaths means no later creation can change the list under the
    // check.
    notifier->Stop();
    // Only the board behind the right hub was taken.
    EXPECT_EQ(notifier->CreatedPaths(), std::vector<std::string>{behindRight.InterfaceDevpath()});
    // A real board type is not identified: no query, no keys.
    EXPECT_EQ(sink.Starts()[0].type, 16);
    // A type-16 board is started without any identification: no query, so no hand keys.
    EXPECT_FALSE(sink.Starts()[0].handKeys);
    EXPECT_EQ(behindRight.Queries(), 0u);
}

TEST_F(NotifierTest, CameraEntriesMatchOnlyTheVideoNodeOfTheRightProduct)
{
    // A camera entry with type 24; the testbed cameras differ by name, and only one of them is
    // expected to match.
    notifier->AddDeviceId(0x1B3F, 0x2002, DEVICE_KIND_CAMERA, 24, 0);
    std::string other = tb.AddCamera("1-1", "Other Camera");
    ASSERT_FALSE(other.empty());
    ASSERT_TRUE(notifier->Start());
    // The wait is expected to time out: neither the other camera's interface nor its video node is
    // created.
    ASSERT_FALSE(WaitForCreated(1, milliseconds(800)));  // neither its interface nor its node

    std::string node = tb.AddCamera("1-2", "USB 2.0 Camera");
    ASSERT_TRUE(WaitForCreated(1));
    DeviceInfo made = notifier->Created()[0];
    EXPECT_EQ(notifier->CreatedPaths()[0], node);
    EXPECT_EQ(made.kind, DEVICE_KIND_CAMERA);
    EXPECT_EQ(made.boardType, 24);
    // The node answers no V4L2 request, so the open fails and the notifier stays idle.
    EXPECT_FALSE(notifier->IsRunning());  // its node answers no V4L2 request: the camera does not open
    // A camera is present by its node.
    made.path = &node[0];
    // A camera is judged present by its video node path; a node that does not exist is not
    // present.
    EXPECT_TRUE(notifier->IsPresent(made));
    std::string none = "/dev/video9";
    made.path = &none[0];
    EXPECT_FALSE(notifier->IsPresent(made));

    // A camera rescan asked from this thread runs on the notifier thread.
    auto t0 = steady_clock::now();
    // Scan only queues the rescan and returns within 100 ms; the creation then happens on the
    // notifier thread for the same node.
    notifier->Scan("video4linux");
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 100);
    ASSERT_TRUE(WaitForCreated(2));
    EXPECT_EQ(notifier->CreatedPaths()[1], node);
    EXPECT_NE(notifier->LastCreateThread(), std::this_thread::get_id());
}

TEST(OpenFailureLine, NamesTheNodeTheErrorAndOnlyForARefusalHowToGetAccess)
{
    char path[] = "/devices/1-1/1-1:1.0";
    // The aggregate order puts the product id before the vendor id, as the expected "1314:1000"
    // shows.
    DeviceInfo hid = {0x1000, 0x1314, DEVICE_KIND_HID, 0, path, 21, 0};
    DeviceInfo bridge = {0xEA60, 0x10C4, DEVICE_KIND_SERIAL, 19200, path, 21, 0};
    const struct {
        DeviceInfo* info;
        const char* node;
        int error;
        const char* line;
    } cases[] = {
        {&hid, "/dev/hidraw2", EBUSY,
         "[Server]board not started: cannot open /dev/hidraw2 (1314:1000 at /devices/1-1/1-1:1.0): Device or resource busy"},
        {&hid, "", ENODEV,
         "[Server]board not started: no device node found for 1314:1000 at /devices/1-1/1-1:1.0 (No such device)"},
        {&bridge, "/dev/ttyUSB0", EPERM,
         "[Server]board not started: cannot open /dev/ttyUSB0 (10c4:ea60 at /devices/1-1/1-1:1.0): Operation not "
         "permitted; to use the serial bridge, join the group of its device node: sudo usermod -aG dialout $USER, "
         "then log in again"},
        {&bridge, "/dev/ttyUSB0", 0,
         "[Server]board not started: cannot open /dev/ttyUSB0 (10c4:ea60 at /devices/1-1/1-1:1.0): the device refused "
         "to open"},
    };
    // Ids print as lower-case four-digit hex, vendor first. An empty node gives the "no device
    // node found" form, and only a refused serial bridge gets the group hint; error 0 is reported
    // as "the device refused to open".
    for (const auto& c : cases) EXPECT_EQ(OpenFailureLine(*c.info, c.node, c.error), c.line);
}
