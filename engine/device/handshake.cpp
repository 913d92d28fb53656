// The operator handshake: console prompts or the semaphore file, and the
// result lines.
#include "device/device.h"
#include "device/semaphore_files.h"
#include "interrupt.h"
#include "partner_file.h"
#include "partner_messages.h"

namespace tarvex {

namespace {
constexpr double kSemaphorePoll = 0.5;
constexpr double kSettle = 0.1;
// Reads of a semaphore file that is there but does not settle: about 5 s.
constexpr int kSettleAttempts = 50;
}  // namespace

std::string Device::readOperatorLine() {
    std::string line;
    // A closed input acknowledges at once: nothing could ever arrive. But a
    // read that a signal woke is no answer: the run ends instead.
    if (!std::getline(in_, line)) {
        Interruption::point();
        return {};
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void Device::semaphoreWrite(const std::string& text, const std::string& data) {
    println(text);
    if (!engine_.args.fileSemaphore) {
        readOperatorLine();
        return;
    }
    const std::string& path = engine_.args.fileSemaphorePath;
    debugln("File semaphore: " + path);
    if (const auto written = writeTextFileAtomically(path, data); !written)
        exit_error("\nERROR: Writing the semaphore file failed - " + written.error() + "\n",
                   Failure::Operator);
    // The other side acknowledges by deleting the file, in the operator's
    // own time: no bound. Something other than a file put in its place will
    // never go away by itself.
    for (std::string what;;) {
        const PartnerPath kind = partnerPathKind(path, &what);
        if (kind == PartnerPath::Missing) break;
        if (kind == PartnerPath::Odd)
            exit_error("\nERROR: Waiting for the semaphore file failed - " + path +
                           " is not a regular file (" + what + ")\n",
                       Failure::Operator);
        clock_.sleepFor(seconds(kSemaphorePoll));
    }
    debugln("Writing semaphore done:\n" + data + "\n");
}

std::string Device::semaphoreRead(const std::string& text) {
    println(text);
    if (!engine_.args.fileSemaphore) return readOperatorLine();
    const std::string& path = engine_.args.fileSemaphorePath;
    std::string content;
    for (int attempt = 1;; ++attempt) {
        // Waiting for the operator has no bound: a person may take any time.
        // A FIFO, device or directory in its place is refused at once:
        // reading it could block or never end.
        while (partnerPathKind(path) == PartnerPath::Missing)
            clock_.sleepFor(seconds(kSemaphorePoll));
        // The other side may create the file before it has finished writing
        // it: take the content only once two reads a moment apart agree.
        const PartnerFile first = readPartnerFile(path);
        if (first.status == PartnerFile::Status::Refused)
            exit_error("\nERROR: Reading the semaphore file failed - " + first.error + "\n",
                       Failure::Operator);
        clock_.sleepFor(seconds(kSettle));
        const PartnerFile second = readPartnerFile(path);
        if (second.status == PartnerFile::Status::Refused)
            exit_error("\nERROR: Reading the semaphore file failed - " + second.error + "\n",
                       Failure::Operator);
        if (first.ok() && second.ok() && first.content == second.content) {
            content = second.content;
            break;
        }
        if (attempt == kSettleAttempts)
            exit_error("\nERROR: Reading the semaphore file failed - " +
                           (!first.ok()    ? first.error
                            : !second.ok() ? second.error
                                           : path + " keeps changing") +
                           "\n",
                       Failure::Operator);
    }
    if (const auto removed = removeFile(path, clock_); !removed)
        exit_error("\nERROR: Removing the semaphore file failed - " + removed.error() + "\n",
                   Failure::Operator);
    debugln("Reading semaphore done (" + content + ") ");
    return content;
}

void Device::printResults(const ResultSet& res) {
    std::string text;
    for (const auto& [key, value] : res) {
        text += key + ":" + value + "\n";
        if (results_) results_(key, value);
    }
    out_ << text << '\n';
    out_.flush();
    if (engine_.args.fileSemaphore) semaphoreWrite(std::string(partner::kReturningResults), text);
}

void Device::setBertPreset(const std::string& preset) {
    if (engine_.args.fileSemaphore) {
        semaphoreWrite(std::string(partner::kSettingBertPreset) + " " + preset, preset);
        return;
    }
    println(std::string(partner::kSetBertPreset) + " " + preset);
    readOperatorLine();
}

}  // namespace tarvex
