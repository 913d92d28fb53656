/*
 * Runs the controller program through Subprocess and translates its outcome into a ChildResult,
 * announcing the pid to Interruption between start and return.
 */
#include "transport/fixture_program.h"

#include "interrupt.h"
#include "process/subprocess.h"

namespace tarvex {

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) {
    Subprocess::Options options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.searchPath = false;
    options.input = Subprocess::Input::Inherit;
    options.out = Subprocess::Output::inherit();
    options.err = Subprocess::Output::inherit();
    // Killed at once at the limit: a controller command takes milliseconds.
    options.limit = limit;

    ChildResult r;
    Subprocess controller;
    if (const auto failure = controller.start(options)) {
        r.error = failure->text;
        return r;
    }
    r.started = true;
    Interruption::childRunning(controller.pid());
    // The destructor withdraws the pid on every return after the start.
    struct Forget {
        ~Forget() { Interruption::childRunning(0); }
    } forget;
    controller.wait();
    r.timedOut = controller.timedOut();
    // A child that was signalled or ran out of time keeps exitStatus -1 and success false, so a
    // code is reported only for an ordinary end.
    if (const auto exit = controller.exit(); exit && !exit->signalled && !r.timedOut) {
        r.exitStatus = exit->code;
        r.success = r.exitStatus == 0;
    }
    return r;
}

}  // namespace tarvex
