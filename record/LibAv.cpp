#include "record/LibAv.h"

#include "record/Recorder.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

struct Loaded
{
    LibAv av;
    QString failure; // empty when every function was found
};

// The sonames of the headers' versions: another major version has another interface.
std::string soname(const char* library, int major)
{
    return std::string("lib") + library + ".so." + std::to_string(major);
}

Loaded load()
{
    Loaded loaded;
    // Kept for the life of the process: the functions stay in use until it ends.
    for (const std::string& name :
        { soname("avutil", LIBAVUTIL_VERSION_MAJOR), soname("avcodec", LIBAVCODEC_VERSION_MAJOR),
            soname("avformat", LIBAVFORMAT_VERSION_MAJOR) }) {
        if (!::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            const char* why = ::dlerror();
            loaded.failure = QStringLiteral("The recording library %1 could not be loaded: %2.")
                                 .arg(QString::fromStdString(name),
                                     QString::fromLocal8Bit(why ? why : "no reason given"));
            return loaded;
        }
    }
#define OSTREL_LIBAV_FIND(name)                                                                    \
    loaded.av.name = reinterpret_cast<decltype(&::name)>(::dlsym(RTLD_DEFAULT, #name));            \
    if (!loaded.av.name) {                                                                         \
        loaded.failure                                                                             \
            = QStringLiteral("The recording libraries have no function %1.").arg(#name);           \
        return loaded;                                                                             \
    }
    OSTREL_LIBAV_FUNCTIONS(OSTREL_LIBAV_FIND)
#undef OSTREL_LIBAV_FIND
    // Their own log would go to standard error in the middle of ostrel's output.
    loaded.av.av_log_set_level(AV_LOG_QUIET);
    return loaded;
}

} // namespace

const LibAv& libAv()
{
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.failure.isEmpty())
        throw RecordError(loaded.failure);
    return loaded.av;
}
