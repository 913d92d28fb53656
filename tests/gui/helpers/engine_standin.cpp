// Scripted stand-in for the engine. Environment:
//   TARVEX_STANDIN_SCRIPT  file of commands, one a line (below)
//   TARVEX_STANDIN_LOG     file that receives every answer read (appended)
//   TARVEX_STANDIN_ARGS    file that receives the arguments, one a line
// Commands ("\n", "\r", "\t", "\\" and "\xHH" are unescaped in TEXT):
//   out TEXT      TEXT and a line end on standard output, flushed
//   outraw TEXT   TEXT on standard output without a line end
//   err TEXT      TEXT and a line end on standard error
//   outenv NAME   "NAME=" and its value, or "NAME unset", on standard output
//   errbulk N     N bytes on standard error
//   read          one line from standard input, logged as received
//   waitfile PATH wait for PATH, log "file:" + its content + line end, remove it
//   sleep MS      pause
//   hang          wait forever (see onterm)
//   onterm        from now on SIGTERM logs "terminated" and ends with status 3
//   ignoreterm    from now on SIGTERM is ignored
//   exit N        end with status N
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

void appendTo(const char* path, const std::string& text)
{
    if (!path)
        return;
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file << text;
}

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

volatile std::sig_atomic_t terminated = 0;

extern "C" void onTerminate(int) { terminated = 1; }

}  // namespace

int main(int argc, char** argv)
{
    if (const char* argsPath = std::getenv("TARVEX_STANDIN_ARGS")) {
        std::ofstream file(argsPath, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i)
            file << argv[i] << '\n';
    }
    const char* log = std::getenv("TARVEX_STANDIN_LOG");
    const char* scriptPath = std::getenv("TARVEX_STANDIN_SCRIPT");
    if (!scriptPath)
        return 0;
    std::ifstream script(scriptPath, std::ios::binary);
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string text = blank == std::string::npos ? std::string() : unescape(line.substr(blank + 1));
        if (command == "out" || command == "outraw") {
            std::fwrite(text.data(), 1, text.size(), stdout);
            if (command == "out")
                std::fputc('\n', stdout);
            std::fflush(stdout);
        } else if (command == "outenv") {
            const char* value = std::getenv(text.c_str());
            std::printf("%s%s\n", text.c_str(), value ? ("=" + std::string(value)).c_str() : " unset");
            std::fflush(stdout);
        } else if (command == "err") {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fputc('\n', stderr);
            std::fflush(stderr);
        } else if (command == "errbulk") {
            const std::string chunk(4096, 'E');
            for (long left = std::stol(text); left > 0; left -= long(chunk.size()))
                std::fwrite(chunk.data(), 1, size_t(std::min<long>(left, long(chunk.size()))), stderr);
            std::fflush(stderr);
        } else if (command == "read") {
            std::string answer;
            int c;
            while ((c = std::fgetc(stdin)) != EOF) {
                answer += char(c);
                if (c == '\n')
                    break;
            }
            appendTo(log, answer);
        } else if (command == "waitfile") {
            while (!std::filesystem::exists(text))
                sleepMs(20);
            sleepMs(20);
            std::ifstream file(text, std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            file.close();
            appendTo(log, "file:" + content.str() + "\n");
            std::filesystem::remove(text);
        } else if (command == "sleep") {
            sleepMs(std::stol(text));
        } else if (command == "hang") {
            while (!terminated)
                sleepMs(20);
            appendTo(log, "terminated\n");
            return 3;
        } else if (command == "onterm") {
            std::signal(SIGTERM, onTerminate);
        } else if (command == "ignoreterm") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (command == "exit") {
            return std::atoi(text.c_str());
        }
    }
    return 0;
}
