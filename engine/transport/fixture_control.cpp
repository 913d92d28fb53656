// The fixture-controller commands: each runs the fixture controller program
// ("Halden_GUI_path", from the connection's owner) once with one flag and
// judges its exit status.
#include <istream>
#include <ostream>
#include <string>

#include "transport/fixture_program.h"
#include "transport/ftdi.h"

namespace tarvex {

struct ControllerCommand {
    const char* name;  // in the start-failure message
    const char* flag;
    const char* success;
    const char* failure;
};

namespace {

constexpr ControllerCommand kMuxEnable{
    "PD_SBU_MUX_enable", "-pd_sbu_mux_enable", "SBU MUX Enabled",
    "\nERROR: PD SBU MUX Enable - Halden Controller Execution Fail, exiting. \n"};
constexpr ControllerCommand kMuxDisable{
    "PD_SBU_MUX_enable", "-pd_sbu_mux_disable", "SBU MUX Disabled",
    "\nERROR: PD SBU MUX Disable - Halden Controller Execution Fail, exiting. \n"};
constexpr ControllerCommand kConnect{
    "PD_CableConnect", "-connect_porta", "PD CONNECT",
    "\nERROR: PD CONNECT FAILED - Halden Controller Execution Fail, exiting. \n"};
constexpr ControllerCommand kDisconnect{
    "PD_CableConnect", "-disconnect_porta", "PD DISCONNECT",
    "\nERROR: PD DISCONNECT FAILED - Halden Controller Execution Fail, exiting. \n"};
constexpr ControllerCommand kModeTbt3{
    "PD_Set_mode", "-high_speed_config_tbt3_only", "PD SET TBT3",
    "\nERROR: PD SET TBT3 FAILED - Halden Controller Execution Fail, exiting. \n"};
constexpr ControllerCommand kModeUsb4{
    "PD_Set_mode", "-high_speed_config_usb4_only", "PD SET USB4",
    "\nERROR: PD SET USB4 FAILED - Halden Controller Execution Fail, exiting. \n"};
constexpr ControllerCommand kReset{
    "PD_reset", "-reset_to_default", "PD RESET",
    "\nERROR: {PD RESET FAILED - Halden Controller Execution Fail, exiting. \n"};

// "60", "0.5": seconds without trailing zeros.
std::string secondsText(std::chrono::milliseconds t) {
    std::string s = std::to_string(t.count() / 1000);
    if (const auto ms = t.count() % 1000) {
        std::string frac = std::to_string(1000 + ms).substr(1);
        while (frac.back() == '0') frac.pop_back();
        s += "." + frac;
    }
    return s;
}

}  // namespace

void FTDI::runController(const ControllerCommand& cmd, bool skipCheck) {
    raiseReceiveFailure();
    // The program writes to the same standard streams: ours come first.
    out_.flush();
    err_.flush();
    const ChildResult r = runChild(haldenPath_, {cmd.flag}, config_.fixtureTimeout);
    // The adapter may have failed while the program ran: that, not the
    // program's status, is what ends the run.
    raiseReceiveFailure();
    if (!r.started)
        exit_error(std::string("ERROR - ") + cmd.name +
                   " command, Halden_KR_Controller_GUI.exe Failed - " + r.error);
    if (r.timedOut) {
        // Then judged like any failed command: the step's own message, or
        // tolerated where the caller skips the check.
        err_ << "\nERROR: the fixture controller program did not end within " +
                    secondsText(config_.fixtureTimeout) + " s of " + cmd.flag +
                    " and was stopped\n";
        err_.flush();
    }
    if (!r.success && !skipCheck) exit_error(cmd.failure);
    printLine(cmd.success);
}

void FTDI::PD_SBU_MUX_enable(bool state) {
    if (!settings_.FullControllerOperation) return;
    runController(state ? kMuxEnable : kMuxDisable);
}

void FTDI::PD_CableConnect(bool Connect, bool skipCheck) {
    if (!settings_.FullControllerOperation) {
        printLine(Connect ? "PD: Please Connect the cable" : "PD: Please Disconnect the cable");
        std::string ignored;
        std::getline(in_, ignored);
        raiseReceiveFailure();
        return;
    }
    runController(Connect ? kConnect : kDisconnect, skipCheck);
    if (!Connect) clock_->sleepFor(seconds(1.0));
}

void FTDI::PD_Set_mode(bool tbt3Support) {
    if (!settings_.FullControllerOperation) {
        printLine("Skip PD Set Mode");
        return;
    }
    runController(tbt3Support ? kModeTbt3 : kModeUsb4);
}

void FTDI::PD_reset() { runController(kReset); }

}  // namespace tarvex
