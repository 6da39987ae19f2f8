// Feeds a fuzz entry point for a few seconds where no coverage-guided fuzzer is at hand: each
// input is one of the target's seeds (fuzzSeeds()), changed in a few random places, since bytes
// drawn at random would almost never get past the first check of a format.
//   fuzz_NAME [SECONDS [SEED]]      run, 3 seconds and a fixed seed by default
//   fuzz_NAME --write-seeds FOLDER  write the seeds as files, a corpus for the libFuzzer build
#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
QByteArrayList fuzzSeeds();

namespace {

constexpr qsizetype kMaxInputBytes = 4 * 1024 * 1024;

// Bytes that mean something to the formats read here, so that a mutation can make or break them.
const char *const kTokens[] = {
    "<rq4",
    "</rq4",
    "<RQ460>",
    "</RQ460>",
    "<VER>",
    "<SERIALNUM>",
    ">",
    "<",
    "&amp;",
    "&#0;",
    "<?xml version=\"1.0\"?>",
    "<![CDATA[",
    "]]>",
    "\"",
    "\\u0000",
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "null",
    "1e999",
    "-0",
    "PK\x03\x04",
    "PK\x01\x02",
    "PK\x05\x06",
    "\xff\xff\xff\xff",
    "\0",
    "\r\n",
    "\xe2\x80\xae",
    "\xed\xa0\x80",
    "\xc0\xaf",
    "untrusted comment: ",
    "trusted comment: ",
    "..",
    "/",
    "C:",
};

void mutate(QRandomGenerator &random, QByteArray &input, const QByteArrayList &seeds)
{
    const auto position = [&](qsizetype size) {
        return qsizetype(random.bounded(quint64(size) + 1));
    };
    switch (random.bounded(9)) {
    case 0: // flip a bit
        if (!input.isEmpty())
            input[position(input.size() - 1)] ^= char(1 << random.bounded(8));
        break;
    case 1: // any byte
        if (!input.isEmpty())
            input[position(input.size() - 1)] = char(random.bounded(256));
        break;
    case 2: { // insert random bytes
        QByteArray bytes(1 + random.bounded(16), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        input.insert(position(input.size()), bytes);
        break;
    }
    case 3: { // remove a range
        const qsizetype from = position(input.size());
        input.remove(from, random.bounded(1 + int(qMin<qsizetype>(64, input.size() - from))));
        break;
    }
    case 4: { // repeat a range
        const qsizetype from = position(input.size());
        const QByteArray range = input.mid(from, random.bounded(1 + 64));
        input.insert(position(input.size()), range.repeated(1 + random.bounded(8)));
        break;
    }
    case 5: // cut short
        input.truncate(position(input.size()));
        break;
    case 6: { // a token
        const char *token = kTokens[random.bounded(int(std::size(kTokens)))];
        input.insert(position(input.size()),
                     QByteArray(token, qsizetype(std::strlen(token) + (*token ? 0 : 1))));
        break;
    }
    case 7: { // splice with another seed
        const QByteArray &other = seeds.at(random.bounded(int(seeds.size())));
        input = input.left(position(input.size())) + other.mid(position(other.size()));
        break;
    }
    default: { // a little-endian length, count or offset changed
        if (input.size() >= 4) {
            const qsizetype at = position(input.size() - 4);
            const quint32 values[] = {
                0, 1, 0x7fffffff, 0xffffffff, quint32(input.size()), random.generate()
            };
            const quint32 value = values[random.bounded(int(std::size(values)))];
            for (int i = 0; i < 4; ++i)
                input[at + i] = char(value >> (8 * i));
        }
        break;
    }
    }
    if (input.size() > kMaxInputBytes)
        input.truncate(kMaxInputBytes);
}

int writeSeeds(const QString &folder, const QByteArrayList &seeds)
{
    if (!QDir().mkpath(folder))
        return 1;
    for (qsizetype i = 0; i < seeds.size(); ++i) {
        QFile file(QDir(folder).filePath(QStringLiteral("seed-%1").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(seeds.at(i)) != seeds.at(i).size())
            return 1;
    }
    std::printf("%lld seeds written to %s\n", static_cast<long long>(seeds.size()),
                qPrintable(folder));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArrayList seeds = fuzzSeeds();
    if (argc > 2 && std::strcmp(argv[1], "--write-seeds") == 0)
        return writeSeeds(QString::fromLocal8Bit(argv[2]), seeds);
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "the target has no seeds\n");
        return 1;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    const quint32 seed = argc > 2 ? quint32(std::strtoul(argv[2], nullptr, 10)) : 20261221;
    QRandomGenerator random(seed);
    QElapsedTimer clock;
    clock.start();
    qint64 inputs = 0;
    // Every seed once as it is, then changed ones until the time is up.
    for (const QByteArray &input : seeds) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()),
                               size_t(input.size()));
        ++inputs;
    }
    while (clock.elapsed() < seconds * 1000LL) {
        QByteArray input = seeds.at(random.bounded(int(seeds.size())));
        for (int changes = 1 + random.bounded(4); changes > 0; --changes)
            mutate(random, input, seeds);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()),
                               size_t(input.size()));
        ++inputs;
    }
    std::printf("%lld inputs from seed %u, no property broken\n", static_cast<long long>(inputs),
                seed);
    return 0;
}
