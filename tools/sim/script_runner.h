// Timed actions read from a script file, one per line (format in README.md),
// run in order on a thread of their own. The file is checked completely
// before anything runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <istream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyx::sim {

enum class ScriptVerb {
    Sleep,
    WaitHandshake,
    Event,
    Custom,
    Error,
    Fatal,
    Pin,
    Entity,
    Enable,
    Disable,
    Status,
    Heartbeat,
    Module,
    Restart,
    Note,
    Quit,
};

struct ScriptStep {
    int line = 0;               // in the script file; 0 for a step from elsewhere
    std::string source;         // the line as written, trimmed
    ScriptVerb verb = ScriptVerb::Note;
    uint32_t number = 0;        // milliseconds, event type, pin, ...
    uint8_t code = 0;           // error/fatal/custom type, disable cause
    int8_t status = 0;
    bool flag = false;          // heartbeat on/off
    bool hasBytes = false;
    std::vector<uint8_t> bytes;
    std::string text;           // message, module or entity name, note
};

// Parses a whole script. False with "line N: reason" in `error` on the first
// bad line.
bool ParseScript(std::istream& in, std::vector<ScriptStep>& steps, std::string& error);

// What the steps act on.
class ScriptTarget {
public:
    virtual ~ScriptTarget() = default;
    virtual void ScriptLog(const std::string& line) = 0;
    // Blocks until a handshake has been answered or `stop` is set.
    virtual void WaitForHandshake(const std::atomic<bool>& stop) = 0;
    virtual void SendEventRecord(uint32_t type, const std::vector<uint8_t>& data, const std::string& extra) = 0;
    virtual void SetStatus(int8_t status) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetHeartbeat(bool on) = 0;
    virtual bool SendModule(const std::string& name, const std::vector<uint8_t>* bytes) = 0;
    virtual void Restart(uint16_t delayMs) = 0;
    virtual void Quit() = 0;
};

class ScriptRunner {
public:
    ScriptRunner(std::vector<ScriptStep> steps, ScriptTarget& target);
    ~ScriptRunner();

    void Start();
    // Interrupts a sleep or wait and joins the thread.
    void Stop();

    // Runs one step on the calling thread (the thread body; public for tests).
    void Execute(const ScriptStep& step);

private:
    void Run();
    bool Sleep(uint32_t ms);

    std::vector<ScriptStep> steps_;
    ScriptTarget& target_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
};

}  // namespace halyx::sim
