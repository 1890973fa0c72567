#include "log.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace {

#ifdef _WIN32
const char *const LINE_END = "\r\n"; // as the C runtime's text mode wrote it
#else
const char *const LINE_END = "\n";
#endif

// What a queued line costs: its bytes and its line end.
size_t QueuedSize(const std::string &sLine)
{
    return sLine.size() + 2;
}

// All of sText to standard output; false when the output takes no more (closed, or none).
bool WriteOut(const std::string &sText)
{
    size_t iDone = 0;
#ifdef _WIN32
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return false;
    while (iDone < sText.size()) {
        const DWORD iChunk = static_cast<DWORD>(std::min<size_t>(sText.size() - iDone, 1 << 20));
        DWORD iWritten = 0;
        if (!WriteFile(output, sText.data() + iDone, iChunk, &iWritten, nullptr) || iWritten == 0)
            return false;
        iDone += iWritten;
    }
#else
    while (iDone < sText.size()) {
        const ssize_t iWritten = ::write(STDOUT_FILENO, sText.data() + iDone, sText.size() - iDone);
        if (iWritten > 0) {
            iDone += static_cast<size_t>(iWritten);
        } else if (iWritten < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output left non-blocking by whoever started the service.
            pollfd output{STDOUT_FILENO, POLLOUT, 0};
            poll(&output, 1, 1000);
        } else if (iWritten == 0 || errno != EINTR) {
            return false;
        }
    }
#endif
    return true;
}

struct TLogQueue
{
    std::mutex mutex;
    std::condition_variable wake;    // the writer: lines, drops or the stop
    std::condition_variable written; // StopLog: the writer is done
    std::deque<std::string> lines;
    size_t iBytes = 0;     // queued, and taken by the writer but not yet written
    uint64_t iDropped = 0; // since the writer last took lines
    bool bStopping = false;
    bool bDone = false;
    std::thread writer;
};

// Never destroyed: a writer blocked on a reader that never reads may outlive main().
TLogQueue &Queue()
{
    static TLogQueue *queue = new TLogQueue;
    return *queue;
}

std::string DroppedLine(uint64_t iDropped)
{
    return UtcNow() + " " + std::to_string(iDropped) +
           (iDropped == 1 ? " log line was" : " log lines were") +
           " dropped: the log's reader did not keep up";
}

void WriteQueuedLines()
{
    TLogQueue &queue = Queue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    size_t iWritten = 0;
    for (;;) {
        // Freed and taken again under one lock: no line can slip in between.
        queue.iBytes -= iWritten;
        queue.wake.wait(
            lock, [&] { return !queue.lines.empty() || queue.iDropped > 0 || queue.bStopping; });
        if (queue.lines.empty() && queue.iDropped == 0)
            break;
        std::deque<std::string> lines;
        lines.swap(queue.lines);
        const uint64_t iDropped = queue.iDropped;
        queue.iDropped = 0;
        lock.unlock();

        std::string sText;
        iWritten = 0;
        for (const std::string &sLine : lines) {
            sText += sLine;
            sText += LINE_END;
            iWritten += QueuedSize(sLine);
        }
        std::deque<std::string>().swap(lines);
        // After the lines queued before the first drop, as it happened.
        if (iDropped > 0)
            sText += DroppedLine(iDropped) + LINE_END;
        // A reader that went away takes nothing more: what follows is dropped unseen.
        WriteOut(sText);
        lock.lock();
    }
    queue.bDone = true;
    queue.written.notify_all();
}

// The length of the valid UTF-8 sequence at iAt, its code point in iCode; 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
size_t Utf8Sequence(const std::string &sText, size_t iAt, uint32_t &iCode)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(sText[i]); };
    const unsigned char cLead = byte(iAt);
    if (cLead < 0x80) {
        iCode = cLead;
        return 1;
    }
    size_t iLength = 0;
    uint32_t iLeast = 0;
    if (cLead >= 0xC2 && cLead <= 0xDF) {
        iLength = 2;
        iLeast = 0x80;
        iCode = cLead & 0x1F;
    } else if (cLead >= 0xE0 && cLead <= 0xEF) {
        iLength = 3;
        iLeast = 0x800;
        iCode = cLead & 0x0F;
    } else if (cLead >= 0xF0 && cLead <= 0xF4) {
        iLength = 4;
        iLeast = 0x10000;
        iCode = cLead & 0x07;
    } else {
        return 0;
    }
    if (sText.size() - iAt < iLength)
        return 0;
    for (size_t i = iAt + 1; i < iAt + iLength; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        iCode = (iCode << 6) | (byte(i) & 0x3F);
    }
    if (iCode < iLeast || iCode > 0x10FFFF || (iCode >= 0xD800 && iCode <= 0xDFFF))
        return 0;
    return iLength;
}

// Controls, C1 ones among them (a terminal takes 0x9B for an escape), and what a reader would
// take for the end of a line.
bool IsWrittenAsIs(uint32_t iCode)
{
    return iCode >= 0x20 && !(iCode >= 0x7F && iCode <= 0x9F) && iCode != 0x2028 &&
           iCode != 0x2029 && iCode != '"' && iCode != '\\';
}

} // namespace

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
#ifdef _WIN32
    utc = *std::gmtime(&now); // a buffer per thread in the Windows C runtime
#else
    gmtime_r(&now, &utc);
#endif
    char sTime[32] = {};
    std::strftime(sTime, sizeof sTime, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return sTime;
}

std::string Escaped(const std::string &sValue)
{
    std::string sOut;
    sOut.reserve(sValue.size());
    for (size_t i = 0; i < sValue.size();) {
        uint32_t iCode = 0;
        const size_t iLength = Utf8Sequence(sValue, i, iCode);
        if (iLength > 0 && IsWrittenAsIs(iCode)) {
            sOut.append(sValue, i, iLength);
            i += iLength;
            continue;
        }
        for (const size_t iEnd = i + std::max<size_t>(iLength, 1); i < iEnd; ++i) {
            char sHex[5];
            std::snprintf(sHex, sizeof sHex, "\\x%02x", static_cast<unsigned char>(sValue[i]));
            sOut += sHex;
        }
    }
    return sOut;
}

void StartLog()
{
    TLogQueue &queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (!queue.writer.joinable() && !queue.bDone)
        queue.writer = std::thread(WriteQueuedLines);
}

void WriteLog(std::string sLine)
{
    TLogQueue &queue = Queue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        // Once one is dropped, all are until the writer catches up: the count's line then
        // stands where the missing lines would have.
        if (queue.iDropped > 0 || queue.iBytes + QueuedSize(sLine) > LOG_QUEUE_BYTES) {
            ++queue.iDropped;
        } else {
            queue.iBytes += QueuedSize(sLine);
            queue.lines.push_back(std::move(sLine));
        }
    }
    queue.wake.notify_one();
}

bool StopLog(std::chrono::milliseconds wait)
{
    TLogQueue &queue = Queue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (!queue.writer.joinable())
        return true;
    queue.bStopping = true;
    queue.wake.notify_one();
    const bool bWritten = queue.written.wait_for(lock, wait, [&] { return queue.bDone; });
    lock.unlock();
    if (bWritten)
        queue.writer.join();
    else
        queue.writer.detach();
    return bWritten;
}
