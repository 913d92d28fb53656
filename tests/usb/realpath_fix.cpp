// Test-only, preloaded just before libumockdev-preload. umockdev 0.17's
// realpath() cuts the test bed's prefix off every result for a path it
// redirected, also when the result lies outside the test bed: for a
// /dev/ttyUSBn that the test bed links to a pseudo-terminal (/dev/pts/N) it
// moves a negative length and the program crashes. There the node stands
// for the device itself, as a real /dev/ttyUSBn does, and that is the
// answer given here; every other path goes on to umockdev.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

namespace {

using RealpathFn = char* (*)(const char*, char*);

// True when the test bed's node for `path` is a link out of the test bed.
bool linksOutOfTheTestBed(const char* path) {
    const char* bed = getenv("UMOCKDEV_DIR");
    if (!bed || !path || strncmp(path, "/dev/", 5) != 0) return false;
    char node[PATH_MAX];
    if (snprintf(node, sizeof node, "%s%s", bed, path) >= static_cast<int>(sizeof node))
        return false;
    char target[PATH_MAX];
    const ssize_t n = readlink(node, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return target[0] == '/' && strncmp(target, bed, strlen(bed)) != 0;
}

char* itself(const char* path, char* resolved) {
    if (!resolved) return strdup(path);
    strcpy(resolved, path);
    return resolved;
}

}  // namespace

extern "C" {

char* realpath(const char* path, char* resolved) {
    static auto next = reinterpret_cast<RealpathFn>(dlsym(RTLD_NEXT, "realpath"));
    if (linksOutOfTheTestBed(path)) return itself(path, resolved);
    return next(path, resolved);
}

char* __realpath_chk(const char* path, char* resolved, size_t) { return realpath(path, resolved); }

char* canonicalize_file_name(const char* path) { return realpath(path, nullptr); }

}  // extern "C"
