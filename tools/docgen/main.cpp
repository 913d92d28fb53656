// tarvex-docgen OUTDIR DATE VERSION: writes OUTDIR/man/<program>.1 and
// OUTDIR/completions/<program> for every shipped program, at build time.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "pages.h"

namespace {

void write(const std::filesystem::path& path, const std::string& text) {
    // ofstream creates no folders, so man and completions are made here on first use.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a write error that appears only then still
    // counts as a failure.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tarvex-docgen OUTDIR DATE VERSION\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    try {
        using namespace tarvex::docgen;
        // The first exception ends the run with status 1 and leaves the files already written in
        // place. It may come from write or from a word that bashCompletion refuses.
        for (const ProgramDoc& doc : {engineDoc(), launcherDoc(), marginDoc(), planDoc(), resultsDoc()}) {
            write(dir / "man" / (doc.name + ".1"), manPage(doc, argv[2], argv[3]));
            write(dir / "completions" / doc.name, bashCompletion(doc));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvex-docgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
