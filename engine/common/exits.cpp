#include "exits.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "interrupt.h"
#include "results_record.h"

namespace tarvex {

namespace {

// Never destroyed: a thread ending the process may reach it at any time.
struct RecordHold {
    std::mutex mutex;
    std::shared_ptr<ResultsRecord> record;
};
RecordHold& recordHold() {
    static auto* hold = new RecordHold;
    return *hold;
}

void writeMessage(std::ostream& out, std::ostream& err, const std::string& msg) {
    out.flush();
    err << msg;
    err.flush();
}

}  // namespace

void endRun(std::ostream& out, std::ostream& err, const std::string& msg, Failure failure,
            int status) {
    writeMessage(out, err, msg);
    throw EngineExit{status, msg, failure};
}

void directExit(const std::string& msg, Failure failure, int status) {
    endRun(std::cout, std::cerr, msg, failure, status);
}

void endProcessNow(std::ostream& out, std::ostream& err, const std::string& msg, Failure failure,
                   int status) {
    // Only these two streams: flushing every C stream would wait for the lock
    // on standard input, which the blocked main thread holds while it reads.
    writeMessage(out, err, msg);
    endProcessAtOnce(msg, failure, status);
}

void endProcessAtOnce(const std::string& msg, Failure failure, int status) {
    // A controller program left running would apply its flag after the end.
    Interruption::killChild();
    // main() never gets to record the run.
    std::shared_ptr<ResultsRecord> record;
    {
        std::lock_guard g(recordHold().mutex);
        record = recordHold().record;
    }
    if (record) {
        const auto cause = Interruption::endingCause();
        record->finish(status, cause ? cause->message : msg, cause ? cause->failure : failure);
    }
    std::_Exit(status);
}

void holdRecordForProcessEnd(std::shared_ptr<ResultsRecord> record) {
    std::lock_guard g(recordHold().mutex);
    recordHold().record = std::move(record);
}

}  // namespace tarvex
