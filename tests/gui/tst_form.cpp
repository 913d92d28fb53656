// The form rules, driven as a user drives them: picks in drop-down lists,
// check-box clicks, typing followed by Tab. Each row starts from a fresh
// window and checks the command line the command box shows, the fields
// shown, hidden or greyed, and what some fields show and offer.
#include "window/gui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextEdit>

namespace {

const QString kEngine = QStringLiteral("/opt/Tarvex Tool/TarvexToolCLI");
const QString kStart = QStringLiteral(
    "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa SQ128 -Tt TX -M  -Pr 0 -De  -Ps  -D Receptacle");
const QString kOperations =
    QStringLiteral("TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa PRBS31 -D Router -O SET_TX_COMPLIANCE");
const QString kHwMargining = QStringLiteral(
    "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O RUN_HW_LANE_MARGINING -Mt T -Mm L -Mi Min -Mb 0");
const QString kInitStart = kEngine + QStringLiteral(" -Dp 0 -L0  -L1  -L All -G3  -O CONTROLLER_INIT -U Disabled");

const QHash<QString, GUI::Field> kFields = {
    {"ToolUsageMode", GUI::Field::ToolUsageMode},
    {"Test", GUI::Field::Test},
    {"Operation", GUI::Field::Operation},
    {"TestedPort", GUI::Field::TestedPort},
    {"Link", GUI::Field::Link},
    {"TestedLane", GUI::Field::TestedLane},
    {"Usb4Tbt3", GUI::Field::Usb4Tbt3},
    {"Gen", GUI::Field::Gen},
    {"EarlyOperation", GUI::Field::EarlyOperation},
    {"Pattern", GUI::Field::Pattern},
    {"DutType", GUI::Field::DutType},
    {"SwapLanes", GUI::Field::SwapLanes},
    {"Preset", GUI::Field::Preset},
    {"PresetModification", GUI::Field::PresetModification},
    {"DeEmphasis", GUI::Field::DeEmphasis},
    {"PreShooting", GUI::Field::PreShooting},
    {"TxffeSwapDetection", GUI::Field::TxffeSwapDetection},
    {"Crosstalk", GUI::Field::Crosstalk},
    {"Time", GUI::Field::Time},
    {"MarginTest", GUI::Field::MarginTest},
    {"IndependentMargin", GUI::Field::IndependentMargin},
    {"Margin", GUI::Field::Margin},
    {"BerLevelContour", GUI::Field::BerLevelContour},
    {"RxVoltageOffsetRange", GUI::Field::RxVoltageOffsetRange},
    {"OffsetSteps", GUI::Field::OffsetSteps},
    {"ErrorCounter", GUI::Field::ErrorCounter},
    {"FtdiName", GUI::Field::FtdiName},
    {"SbDebugMode", GUI::Field::SbDebugMode},
    {"FileSemaphore", GUI::Field::FileSemaphore},
    {"ResultFilePath", GUI::Field::ResultFilePath},
    {"DebugPrint", GUI::Field::DebugPrint},
};

}  // namespace

// Drives one window as a user would; every step fails the test when the
// field is not there for the user to use.
class FormDriver {
public:
    FormDriver(GUI::Mode mode, const QString& vendor) : gui(mode, kEngine, vendor) {
        gui._create_gui(QStringLiteral("1.1.2"));
        gui.show();
    }

    Widget& field(const QString& name) {
        if (!kFields.contains(name))
            qFatal("unknown field %s", qPrintable(name));
        return gui.field(kFields.value(name));
    }

    bool usable(const QString& name) {
        QWidget* element = field(name).widget();
        return element->isVisibleTo(&gui) && element->isEnabled();
    }

    // "pick Field=choice", "click Field", "type Field=text" (then Tab).
    bool run(const QString& step) {
        const qsizetype blank = step.indexOf(QLatin1Char(' '));
        const QString verb = step.left(blank);
        const QString rest = step.mid(blank + 1);
        const qsizetype equals = rest.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? rest : rest.left(equals);
        const QString value = equals < 0 ? QString() : rest.mid(equals + 1);
        if (!usable(name)) {
            qWarning("%s: the field is not there to use", qPrintable(step));
            return false;
        }
        QWidget* element = field(name).widget();
        if (verb == QLatin1String("pick")) {
            auto* combo = qobject_cast<QComboBox*>(element);
            const int index = combo ? combo->findText(value) : -1;
            if (index < 0) {
                qWarning("%s: not among the choices", qPrintable(step));
                return false;
            }
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        } else if (verb == QLatin1String("click")) {
            auto* check = qobject_cast<QCheckBox*>(element);
            QStyleOptionButton option;
            option.initFrom(check);
            const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
            QTest::mouseClick(check, Qt::LeftButton, {}, box.center());
        } else if (verb == QLatin1String("type")) {
            auto* entry = qobject_cast<QLineEdit*>(element);
            entry->selectAll();
            QTest::keyClick(entry, Qt::Key_Backspace);
            QTest::keyClicks(entry, value);
            QTest::keyClick(entry, Qt::Key_Tab);
        } else {
            qWarning("%s: unknown step", qPrintable(step));
            return false;
        }
        return true;
    }

    // "Field" shown and usable, "!Field" hidden, "~Field" shown but greyed.
    QStringList visibility_mismatches(const QStringList& expected) {
        QStringList wrong;
        for (const QString& mark : expected) {
            const QChar kind = mark.front();
            const QString name = (kind == '!' || kind == '~') ? mark.mid(1) : mark;
            Widget& widget = field(name);
            const bool visible = widget.widget()->isVisibleTo(&gui) && widget.label()->isVisibleTo(&gui);
            const bool hidden = !widget.widget()->isVisibleTo(&gui) && !widget.label()->isVisibleTo(&gui);
            const bool enabled = widget.widget()->isEnabled();
            const bool ok = kind == '!' ? hidden : kind == '~' ? visible && !enabled : visible && enabled;
            if (!ok)
                wrong << mark;
        }
        return wrong;
    }

    GUI gui;
};

class TestForm : public QObject {
    Q_OBJECT

private slots:
    void command_lines_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("visibility");
        // "Field=text" the field shows, "Field:a|b" the choices it offers.
        QTest::addColumn<QStringList>("shows");

        QTest::newRow("start") << false << "" << QStringList{} << kStart
                               << QStringList{"ToolUsageMode", "Test", "TestedPort", "Usb4Tbt3", "Gen", "~Pattern",
                                              "~DutType", "SwapLanes", "Preset", "DeEmphasis", "PreShooting",
                                              "!Link", "!TestedLane", "!Operation", "!Crosstalk", "!EarlyOperation",
                                              "!PresetModification", "!Time", "!TxffeSwapDetection", "!MarginTest",
                                              "!IndependentMargin", "!Margin", "!BerLevelContour",
                                              "!RxVoltageOffsetRange", "!OffsetSteps", "!ErrorCounter"}
                               << QStringList{"Pattern=SQ128", "DutType=Receptacle", "Test=Transmitter Equalization"};
        QTest::newRow("start, full mode")
            << true << "" << QStringList{} << kStart
            << QStringList{"EarlyOperation", "FtdiName", "SbDebugMode", "FileSemaphore", "!ResultFilePath",
                           "DebugPrint", "!Crosstalk", "!PresetModification", "DeEmphasis", "PreShooting"}
            << QStringList{"ResultFilePath=C:\\temp\\results.txt"};
        QTest::newRow("receiver BER")
            << false << "" << QStringList{"pick Test=Receiver BER"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 -Se None "
               "-Pr 0 -X "
            << QStringList{"Link", "TestedLane", "Time", "TxffeSwapDetection", "DutType", "Preset", "~Pattern",
                           "!Crosstalk", "!DeEmphasis", "!PreShooting", "!PresetModification"}
            << QStringList{"TestedLane:0|1", "TestedLane=0", "Crosstalk=1"};
        QTest::newRow("receiver BER, lane 1")
            << false << "" << QStringList{"pick Test=Receiver BER", "pick TestedLane=1"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 1 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 -Se None "
               "-Pr 0 -X "
            << QStringList{} << QStringList{};
        QTest::newRow("average unit interval")
            << false << "" << QStringList{"pick Test=Transmitter Average Unit Interval"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -U Disabled -Pa PRBS31 -Tt TX -D Router -T "
            << QStringList{"Usb4Tbt3", "Gen", "!Preset"} << QStringList{"Usb4Tbt3:TBT3", "Gen:Gen 2"};
        QTest::newRow("average unit interval, then another test")
            << false << ""
            << QStringList{"pick Test=Transmitter Average Unit Interval", "pick Test=Transmitter UJ"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -U Disabled -Pa PRBS15 -Tt TX -D Router -T "
            << QStringList{} << QStringList{"Usb4Tbt3:USB4|TBT3", "Gen:Gen 3|Gen 2", "Usb4Tbt3=TBT3", "Gen=Gen 2"};
        QTest::newRow("electrical idle")
            << false << "" << QStringList{"pick Test=Transmitter Electrical Idle Voltage"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Tt ENTER_EI_TEST -D Receptacle"
            << QStringList{"Link", "TestedLane", "!Pattern", "!Preset"} << QStringList{"TestedLane:0|1"};
        QTest::newRow("electrical idle, single lane")
            << false << "" << QStringList{"pick Test=Transmitter Electrical Idle Voltage", "pick Link=Single Lane"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L 0 -G3  -U Disabled -Tt ENTER_EI_TEST -D Receptacle"
            << QStringList{} << QStringList{"TestedLane:0"};
        QTest::newRow("txffe swap detection")
            << false << "" << QStringList{"pick Test=TxFFE Swap Detection"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt TXFFE_SWAP_DETECTION -D Router"
            << QStringList{"!DutType", "!Time", "!TxffeSwapDetection", "!Preset"} << QStringList{};
        QTest::newRow("tx frequency variation training")
            << false << "" << QStringList{"pick Test=Transmitter TX Frequency Variation Training"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa PRBS31 -Tt TXFREQVARTRAIN "
               "-D TxFrequencyVariation"
            << QStringList{"~DutType"} << QStringList{"Usb4Tbt3:USB4", "DutType=TxFrequencyVariation"};
        QTest::newRow("total jitter pattern pick")
            << false << "" << QStringList{"pick Test=Transmitter Total Jitter", "pick Pattern=SQ2"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa SQ2 -Tt TX -D Router"
            << QStringList{"Pattern"} << QStringList{"Pattern:PRBS15|SQ2"};
        QTest::newRow("operations")
            << false << "" << QStringList{"pick ToolUsageMode=Operations"} << kOperations
            << QStringList{"Operation", "!Test", "!Preset", "PresetModification", "Link", "TestedLane", "Pattern",
                           "DutType", "!DeEmphasis", "!PreShooting", "!Margin"}
            << QStringList{"Operation=SET_TX_COMPLIANCE"};
        QTest::newRow("operations, modification ticked")
            << false << "" << QStringList{"pick ToolUsageMode=Operations", "click PresetModification"}
            << kOperations + " -M  -Pr 0 -De  -Ps "
            << QStringList{"Preset", "DeEmphasis", "PreShooting"} << QStringList{"DeEmphasis=1"};
        QTest::newRow("operations, modification ticked and unticked")
            << false << ""
            << QStringList{"pick ToolUsageMode=Operations", "click PresetModification", "click PresetModification"}
            << kOperations << QStringList{"!Preset", "!DeEmphasis", "!PreShooting"} << QStringList{};
        QTest::newRow("operations, single lane")
            << false << "" << QStringList{"pick ToolUsageMode=Operations", "pick Link=Single Lane"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L 0 -G3  -U Disabled -Pa PRBS31 -D Router -O SET_TX_COMPLIANCE"
            << QStringList{} << QStringList{"TestedLane:0", "TestedLane=0"};
        QTest::newRow("operations, single then dual lane")
            << false << ""
            << QStringList{"pick ToolUsageMode=Operations", "pick Link=Single Lane", "pick Link=Dual Lane"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L All -G3  -U Disabled -Pa PRBS31 -D Router -O SET_TX_COMPLIANCE -L1 "
            << QStringList{} << QStringList{"TestedLane:0|1|All"};
        QTest::newRow("operations, gen 2 and tbt3")
            << false << "" << QStringList{"pick ToolUsageMode=Operations", "pick Gen=Gen 2", "pick Usb4Tbt3=TBT3"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -U Disabled -Pa PRBS31 -D Router -O SET_TX_COMPLIANCE -T "
            << QStringList{} << QStringList{};
        QTest::newRow("receiver compliance operation")
            << false << "" << QStringList{"pick ToolUsageMode=Operations", "pick Operation=SET_RX_COMPLIANCE"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -D Router -O SET_RX_COMPLIANCE "
               "-X  -Se None -Pr 0"
            << QStringList{"Preset", "Crosstalk", "TxffeSwapDetection", "!PresetModification"}
            << QStringList{"TestedLane:0|1"};
        QTest::newRow("lane margin capabilities")
            << false << "" << QStringList{"pick ToolUsageMode=Operations", "pick Operation=READ_LANE_MARGIN_CAP"}
            << "TarvexToolCLI.exe -L0  -L1  -G3  -U Disabled -D Router -O READ_LANE_MARGIN_CAP -L All"
            << QStringList{"!TestedPort", "!Link", "!TestedLane", "!Usb4Tbt3", "!Gen", "!Pattern"} << QStringList{};
        QTest::newRow("hardware margining")
            << false << "" << QStringList{"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING"}
            << kHwMargining
            << QStringList{"!Margin", "MarginTest", "IndependentMargin", "BerLevelContour", "RxVoltageOffsetRange",
                           "!OffsetSteps", "!ErrorCounter"}
            << QStringList{};
        QTest::newRow("hardware margining, voltage")
            << false << ""
            << QStringList{"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING",
                           "pick MarginTest=Voltage"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O RUN_HW_LANE_MARGINING "
               "-Mt V -Mm H -Mi Min -Mb 0"
            << QStringList{"!Margin"}
            << QStringList{"Margin:High|Low", "IndependentMargin=Minimum between High and Low"};
        QTest::newRow("hardware margining, either")
            << false << ""
            << QStringList{"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING",
                           "pick MarginTest=Voltage", "pick IndependentMargin=Either High or Low"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O RUN_HW_LANE_MARGINING "
               "-Mt V -Mm H -Mi Either -Mb 0"
            << QStringList{"Margin"} << QStringList{};
        QTest::newRow("software margining")
            << false << "" << QStringList{"pick ToolUsageMode=Operations", "pick Operation=RUN_SW_LANE_MARGINING",
                                          "type OffsetSteps=3", "pick ErrorCounter=START"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O RUN_SW_LANE_MARGINING "
               "-Mt T -Mm L -Mf 3 -Me START"
            << QStringList{"MarginTest", "!IndependentMargin", "!Margin", "OffsetSteps", "ErrorCounter",
                           "!BerLevelContour"}
            << QStringList{};
        QTest::newRow("either stays shown in another operation")
            << false << ""
            << QStringList{"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING",
                           "pick IndependentMargin=Either Left or Right", "pick Operation=SET_TX_COMPLIANCE",
                           "pick Margin=Right"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Router -O SET_TX_COMPLIANCE -Pa PRBS31 "
               "-Mm R"
            << QStringList{"Margin"} << QStringList{};
        QTest::newRow("either stays shown in tests mode")
            << false << ""
            << QStringList{"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING",
                           "pick IndependentMargin=Either Left or Right", "pick ToolUsageMode=Tests",
                           "pick Margin=Right"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -D Receptacle -Pa SQ128 -Tt TX -M  -Pr 0 "
               "-De  -Ps  -Mm R"
            << QStringList{"Margin"} << QStringList{};
        QTest::newRow("offset range optional")
            << false << ""
            << QStringList{"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING",
                           "pick RxVoltageOffsetRange=Optional"}
            << kHwMargining + " -Mo " << QStringList{} << QStringList{};
        QTest::newRow("offset range optional, off after another operation")
            << false << ""
            << QStringList{"pick ToolUsageMode=Operations", "pick Operation=RUN_HW_LANE_MARGINING",
                           "pick RxVoltageOffsetRange=Optional", "pick Operation=SET_TX_COMPLIANCE",
                           "pick Operation=RUN_HW_LANE_MARGINING"}
            << kHwMargining << QStringList{"RxVoltageOffsetRange"} << QStringList{"RxVoltageOffsetRange=Optional"};
        QTest::newRow("QN5, start")
            << false << "-QN5" << QStringList{}
            << "TarvexToolCLI.exe -QN5  -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa SQ128 -Tt TX -M  -Pr 0 -De  -Ps  "
               "-D Receptacle"
            << QStringList{"TestedLane", "!Link"} << QStringList{"TestedLane:0|1"};
        QTest::newRow("QN5, UJ")
            << false << "-QN5" << QStringList{"pick Test=Transmitter UJ"}
            << "TarvexToolCLI.exe -QN5  -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS15 -Tt TX -D Router -Pr 0"
            << QStringList{"TestedLane", "Preset"} << QStringList{"TestedLane:0|1"};
        QTest::newRow("QN5, receiver BER offers no All")
            << false << "-QN5" << QStringList{"pick Test=Receiver BER"}
            << "TarvexToolCLI.exe -QN5  -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 "
               "-Se None -Pr 0 -X "
            << QStringList{} << QStringList{"TestedLane:0|1"};
        QTest::newRow("asv, start, full mode")
            << true << "-asv" << QStringList{}
            << "TarvexToolCLI.exe -asv  -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa SQ128 -Tt TX -M  -Pr 0 -De  -Ps  "
               "-D Receptacle"
            << QStringList{"!EarlyOperation"} << QStringList{};
        QTest::newRow("asv, UJ, full mode")
            << true << "-asv" << QStringList{"pick Test=Transmitter UJ"}
            << "TarvexToolCLI.exe -asv  -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa PRBS15 -Tt TX -D Router"
            << QStringList{"!EarlyOperation", "!PresetModification"} << QStringList{};
        QTest::newRow("full mode, UJ, modification ticked")
            << true << "" << QStringList{"pick Test=Transmitter UJ", "click PresetModification"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L All -G3  -U Disabled -Pa PRBS15 -Tt TX -D Router -M  -Pr 0 -De  "
               "-Ps "
            << QStringList{"PresetModification", "Preset", "!DeEmphasis", "!PreShooting"}
            << QStringList{"PreShooting=1"};
        QTest::newRow("full mode, early operation and debug print")
            << true << "" << QStringList{"click EarlyOperation", "click DebugPrint", "click EarlyOperation"}
            << kStart + " -P " << QStringList{} << QStringList{};
        QTest::newRow("port 65") << false << "" << QStringList{"type TestedPort=65"}
                                 << QString(kStart).remove(QStringLiteral("-Dp 0 ")) << QStringList{}
                                 << QStringList{"TestedPort=65"};
        QTest::newRow("port 64") << false << "" << QStringList{"type TestedPort=64"}
                                 << QString(kStart).replace("-Dp 0 ", "-Dp 64 ") << QStringList{} << QStringList{};
        QTest::newRow("port x1") << false << "" << QStringList{"type TestedPort=x1"}
                                 << QString(kStart).remove(QStringLiteral("-Dp 0 ")) << QStringList{}
                                 << QStringList{"TestedPort="};
        QTest::newRow("port emptied") << false << "" << QStringList{"type TestedPort="}
                                      << QString(kStart).remove(QStringLiteral("-Dp 0 ")) << QStringList{}
                                      << QStringList{"TestedPort="};
        QTest::newRow("port 007") << false << "" << QStringList{"type TestedPort=007"}
                                  << QString(kStart).replace("-Dp 0 ", "-Dp 007 ") << QStringList{}
                                  << QStringList{"TestedPort=007"};
        QTest::newRow("port many digits") << false << "" << QStringList{"type TestedPort=000000000000000000000065"}
                                          << QString(kStart).remove(QStringLiteral("-Dp 0 ")) << QStringList{}
                                          << QStringList{};
        QTest::newRow("port 65 then 5") << false << "" << QStringList{"type TestedPort=65", "type TestedPort=5"}
                                        << QString(kStart).remove(QStringLiteral("-Dp 0 ")) + " -Dp 5"
                                        << QStringList{} << QStringList{};
        const QString ber = QStringLiteral(
            "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt %1 -Se None "
            "-Pr 0 -X ");
        QTest::newRow("time emptied keeps last value")
            << false << "" << QStringList{"pick Test=Receiver BER", "type Time=25", "type Time="} << ber.arg(25)
            << QStringList{} << QStringList{"Time="};
        QTest::newRow("time not a number") << false << "" << QStringList{"pick Test=Receiver BER", "type Time=abc"}
                                           << ber.arg(10) << QStringList{} << QStringList{};
        QTest::newRow("time with a fraction")
            << false << "" << QStringList{"pick Test=Receiver BER", "type Time=12.7"} << ber.arg(12) << QStringList{}
            << QStringList{"Time=12.7"};
        QTest::newRow("FTDI name")
            << true << "" << QStringList{"type FtdiName=Dual RS232-HS A"} << kStart + " -Nf \"Dual RS232-HS A\""
            << QStringList{} << QStringList{"FtdiName=\"Dual RS232-HS A\""};
        QTest::newRow("FTDI name already quoted")
            << true << "" << QStringList{"type FtdiName=\"\"Dual A\""} << kStart + " -Nf \"Dual A\"" << QStringList{}
            << QStringList{"FtdiName=\"Dual A\""};
        QTest::newRow("FTDI name erased") << true << ""
                                          << QStringList{"type FtdiName=Dual RS232-HS A", "type FtdiName="} << kStart
                                          << QStringList{} << QStringList{"FtdiName="};
        QTest::newRow("SB debug mode") << true << "" << QStringList{"pick SbDebugMode=Full"}
                                       << QString(kStart).replace("-U Disabled", "-U Full") << QStringList{}
                                       << QStringList{};
        QTest::newRow("file semaphore") << true << "" << QStringList{"click FileSemaphore"}
                                        << kStart + " -S  -Sp C:\\temp\\results.txt" << QStringList{"ResultFilePath"}
                                        << QStringList{};
        QTest::newRow("file semaphore, path emptied")
            << true << "" << QStringList{"click FileSemaphore", "type ResultFilePath="} << kStart + " -S "
            << QStringList{"ResultFilePath"} << QStringList{};
        QTest::newRow("file semaphore, other path")
            << true << "" << QStringList{"click FileSemaphore", "type ResultFilePath=D:\\x.txt"}
            << kStart + " -S  -Sp D:\\x.txt" << QStringList{} << QStringList{};
        QTest::newRow("file semaphore unticked") << true << "" << QStringList{"click FileSemaphore", "click FileSemaphore"}
                                                 << kStart << QStringList{"!ResultFilePath"} << QStringList{};
        QTest::newRow("swap lanes") << false << "" << QStringList{"pick SwapLanes=Retimer#2"}
                                    << kStart + " -Sw Retimer#2" << QStringList{} << QStringList{};
        QTest::newRow("preset pick") << false << "" << QStringList{"pick Preset=7"}
                                     << QString(kStart).replace("-Pr 0", "-Pr 7") << QStringList{}
                                     << QStringList{"Preset=7"};
        QTest::newRow("crosstalk unticked in full mode")
            << true << "" << QStringList{"pick Test=Receiver BER", "click Crosstalk"}
            << "TarvexToolCLI.exe -Dp 0 -L0  -L1  -L 0 -G3  -U Disabled -Pa PRBS31 -Tt RXBER -D All -Wt 10 -Se None "
               "-Pr 0"
            << QStringList{"Crosstalk"} << QStringList{};
    }

    void command_lines() {
        QFETCH(bool, full);
        QFETCH(QString, vendor);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        QFETCH(QStringList, visibility);
        QFETCH(QStringList, shows);

        FormDriver form(full ? GUI::Mode::Full : GUI::Mode::Normal, vendor);
        for (const QString& step : steps)
            QVERIFY2(form.run(step), qPrintable(step));
        QCOMPARE(form.gui.commandBoxText(), expected);
        QCOMPARE(form.gui.commandText(), QString(expected).replace("TarvexToolCLI.exe", kEngine));
        if (full)
            QCOMPARE(form.gui.commandBox()->toPlainText(), expected);

        const QStringList wrong = form.visibility_mismatches(visibility);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));

        for (const QString& show : shows) {
            const qsizetype choices = show.indexOf(':');
            const qsizetype equals = show.indexOf('=');
            if (choices > 0 && (equals < 0 || choices < equals)) {
                Widget& widget = form.field(show.left(choices));
                QCOMPARE(widget.choices(), show.mid(choices + 1).split('|'));
            } else {
                Widget& widget = form.field(show.left(equals));
                const QString want = show.mid(equals + 1);
                if (auto* check = qobject_cast<QCheckBox*>(widget.widget()))
                    QCOMPARE(check->isChecked(), want == "1");
                else
                    QCOMPARE(widget.displayed_text(), want);
            }
        }
    }

    void preset_caption_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("caption");
        QTest::newRow("transmitter test") << QStringList{} << "Receptacle Type C preset:";
        QTest::newRow("receiver test") << QStringList{"pick Test=Receiver BER"} << "Generator Preset:";
        QTest::newRow("tx operation") << QStringList{"pick ToolUsageMode=Operations"} << "Receptacle Type C preset:";
        QTest::newRow("rx operation") << QStringList{"pick ToolUsageMode=Operations",
                                                     "pick Operation=SET_RX_COMPLIANCE"}
                                      << "Generator Preset:";
        QTest::newRow("other operation") << QStringList{"pick ToolUsageMode=Operations",
                                                        "pick Operation=START_BER_TEST"}
                                         << "Preset:";
    }
    void preset_caption() {
        QFETCH(QStringList, steps);
        QFETCH(QString, caption);
        FormDriver form(GUI::Mode::Normal, QString());
        for (const QString& step : steps)
            QVERIFY2(form.run(step), qPrintable(step));
        QCOMPARE(form.field("Preset").label()->text(), caption);
    }

    void init_command_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");

        QTest::newRow("start") << false << "" << QStringList{} << kInitStart;
        QTest::newRow("asv") << false << "-asv" << QStringList{}
                             << kEngine + " -asv  -Dp 0 -L0  -L1  -L All -G3  -O CONTROLLER_INIT -U Disabled";
        QTest::newRow("form changes leave it alone")
            << true << "" << QStringList{"pick ToolUsageMode=Operations", "pick Link=Single Lane", "type TestedPort=5"}
            << kInitStart;
        QTest::newRow("asv, SB debug full")
            << true << "-asv" << QStringList{"pick SbDebugMode=Full"}
            << kEngine + " -asv -Dp 0 -L0 -L1 -L All -G3 -O CONTROLLER_INIT -U Full";
        QTest::newRow("FTDI name")
            << true << "" << QStringList{"type FtdiName=Dual RS232-HS A"}
            << kEngine + " -Dp 0 -L0 -L1 -L All -G3 -O CONTROLLER_INIT -U Disabled -Nf \"Dual RS232-HS A\"";
        QTest::newRow("FTDI name replaced")
            << true << "" << QStringList{"type FtdiName=A B", "pick SbDebugMode=Traffic", "type FtdiName=C"}
            << kEngine + " -Dp 0 -L0 -L1 -L All -G3 -O CONTROLLER_INIT -U Traffic -Nf \"C\"";
        QTest::newRow("FTDI name erased")
            << true << "" << QStringList{"type FtdiName=Dual RS232-HS A", "type FtdiName="}
            << kEngine + " -Dp 0 -L0 -L1 -L All -G3 -O CONTROLLER_INIT -U Disabled  ";
        QTest::newRow("FTDI name erased mid-line")
            << true << "" << QStringList{"type FtdiName=A", "pick SbDebugMode=Full", "type FtdiName=", "pick SbDebugMode=Commands"}
            << kEngine + " -Dp 0 -L0 -L1 -L All -G3 -O CONTROLLER_INIT -U Commands";
        QTest::newRow("FTDI name empty without one before")
            << true << "" << QStringList{"type FtdiName="} << kInitStart;
    }
    void init_command() {
        QFETCH(bool, full);
        QFETCH(QString, vendor);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        FormDriver form(full ? GUI::Mode::Full : GUI::Mode::Normal, vendor);
        for (const QString& step : steps)
            QVERIFY2(form.run(step), qPrintable(step));
        QCOMPARE(form.gui.commandForInit(), expected);
        QCOMPARE(form.gui.commandLine(true), expected);
    }

    void typing_into_an_editable_list_changes_nothing_until_a_rule_runs() {
        FormDriver form(GUI::Mode::Normal, QString());
        QVERIFY(form.run("pick Test=Receiver BER"));
        auto* dut = qobject_cast<QComboBox*>(form.field("DutType").widget());
        QVERIFY(dut->isEditable());
        dut->lineEdit()->selectAll();
        QTest::keyClicks(dut->lineEdit(), QStringLiteral("Router"));
        QVERIFY(form.gui.commandBoxText().contains(" -D All "));
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
