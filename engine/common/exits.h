#pragma once
// How a run ends early. Every exit writes its message to the run's error
// stream (as it is, no line end added, after flushing the output stream),
// does the clean-up it names and throws EngineExit{status, message, failure};
// main() returns the status and records the message and the failure's class
// (failure.h), which the site that ends the run names. An exit that fails
// during another's clean-up ends with the other's message and class: the
// first cause stays.
// Code between the throw and main() runs nothing of the interrupted work, and
// in-process tests observe the status. EngineExit deliberately does not
// derive from std::exception, so catch-alls for library errors let it pass.
//
// There are three exits; which one a failure takes depends on what the run
// has touched when it fails:
//
// 1. Refusal, before the adapter is touched: the command line (usage error,
//    status 2; the help, status 0), a tested lane or operation this build or
//    row cannot run, an unusable semaphore directory, a missing retimer count
//    file, the fixture controller program or adapter backend not found.
//    Nothing to clean up. endRun(), or directExit() in the start-up code
//    that writes to the process's own streams. Class input (a command-line
//    refusal with status 2 too).
//
// 2. Transport failure: the adapter or the DUT's sideband failed (an opening
//    step, a write or break, a request unanswered after 20 attempts, a read
//    error on the receive thread). The DUT and the fixture are left as they
//    are and nothing is printed on the output stream; the adapter is released
//    silently when the connection is destroyed. FTDI raises these itself.
//    The receive thread never ends the run: it stores its failure, wakes a
//    waiting request and cuts the run clock's pauses short, and the main
//    thread raises the failure at its next request, pause or controller
//    command. Only when the main thread does not come within a grace of 1 s
//    (it is reading the console or waiting for the controller program) does
//    the last resort that the start-up installs end the process from the
//    receive thread, with the same message and status (endProcessNow).
//    Class transport; the fixture controller program or adapter backend not
//    found while opening is input.
//    A variant for a failing fixture controller program, the transport's
//    error exit (Sideband::exit_error): the adapter still works, so it is
//    closed first ("FTDI Connection Closed"); DUT and fixture as they are.
//    Class fixture.
//
// 3. The driver's error exit (Device::exit_error): every other failure once
//    the run has reached the fixture and the DUT. Message, the operator's
//    acknowledgement (-Ex), controller reset (cable out and in, SBU
//    multiplexer on, USB4 mode), the adapter closed; status 1. The caller
//    names the class: dut for a DUT that answers wrong, operator for the
//    semaphore partner's side, input for a value the DUT or the fixture
//    cannot take.
//    SIGINT and SIGTERM end here too (Device::exit_interrupted, interrupt.h),
//    without the acknowledgement, and with -Ex without the reset; during the
//    opening, before the driver exists, like a refusal (the adapter is
//    released as the connection unwinds). Class interrupted.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "failure.h"

namespace tarvex {

class ResultsRecord;

struct EngineExit {
    explicit EngineExit(int s, std::string m = {}, std::optional<Failure> f = std::nullopt)
        : status(s), message(std::move(m)), failure(f) {}
    int status;
    // What the run ended with, as written to the error stream ("" for none).
    std::string message = {};
    // What it failed on; nothing for a run that did not fail (the help).
    std::optional<Failure> failure;
};

// Exits 1 and 2 without clean-up: flushes `out`, writes msg to `err` and
// throws EngineExit{status, msg, failure}.
[[noreturn]] void endRun(std::ostream& out, std::ostream& err, const std::string& msg,
                         Failure failure, int status = 1);

// endRun() on the process's standard streams, for the start-up code.
[[noreturn]] void directExit(const std::string& msg, Failure failure, int status = 1);

// The last resort of exit 2 for a thread other than the main thread: writes
// msg like endRun() and ends the process at once, without unwinding the
// main thread (which is blocked where it cannot be reached).
[[noreturn]] void endProcessNow(std::ostream& out, std::ostream& err, const std::string& msg,
                                Failure failure, int status = 1);

// What the two exits that end the process from another thread (endProcessNow,
// a signal while the run ends) do once their message is out: the running
// controller program killed, the process's record finished, the process ended
// with `status`. The record's error and class are those of an exit already
// under way (Interruption::takeUp), else `msg` and `failure`.
[[noreturn]] void endProcessAtOnce(const std::string& msg, Failure failure, int status);

// The record those two exits finish: main() hands over its own before the run
// and keeps it (the hold keeps it alive to the process's end, as a thread
// ending the process may still reach it while static objects go).
void holdRecordForProcessEnd(std::shared_ptr<ResultsRecord> record);

}  // namespace tarvex
