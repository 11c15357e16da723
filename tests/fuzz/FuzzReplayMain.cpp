// SPDX-License-Identifier: MIT
// Without libFuzzer (the g++ and sanitizer builds), a harness replays the
// files and folders named on its command line once each, so every seed and
// every input the fuzzer kept stays a regression test.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool replay(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return false;
    }
    const QByteArray input = file.readAll();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), static_cast<size_t>(input.size()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1Char('-')))
            continue; // libFuzzer options, meaningless here
        if (QFileInfo(arg).isDir()) {
            QDirIterator it(arg, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                if (!replay(it.next()))
                    return 1;
                ++replayed;
            }
        } else {
            if (!replay(arg))
                return 1;
            ++replayed;
        }
    }
    std::printf("replayed %ld inputs\n", replayed);
    // No input at all means the seeds went missing: that must not pass.
    return replayed > 0 ? 0 : 1;
}
