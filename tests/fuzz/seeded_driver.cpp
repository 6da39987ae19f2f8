// Feeds the fuzz entry point seeded random inputs for a few seconds, where no coverage-guided
// fuzzer is at hand. Most inputs are built from a block and a near copy of its echo, since
// uniformly random bytes would almost never come close to a good echo.
#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

QByteArray nearEcho(QRandomGenerator &random, const QByteArray &block, bool completesImage)
{
    QByteArray echo = block;
    if (completesImage)
        echo.append(random.bounded(4) == 0 ? char(random.bounded(256)) : '\0');
    switch (random.bounded(6)) {
    case 0: // as it should be
        break;
    case 1: // short
        echo.truncate(random.bounded(qMax<qsizetype>(echo.size(), 1)));
        break;
    case 2: // long
        echo.append(char(random.bounded(256)));
        break;
    case 3: // one byte changed
        if (!echo.isEmpty())
            echo[random.bounded(int(echo.size()))] ^= char(1 + random.bounded(255));
        break;
    case 4: // shifted by one
        echo = QByteArray(1, char(random.bounded(256))) + echo.chopped(echo.isEmpty() ? 0 : 1);
        break;
    default: // anything
        echo = QByteArray(random.bounded(600), Qt::Uninitialized);
        for (char &byte : echo)
            byte = char(random.bounded(256));
        break;
    }
    return echo;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    const quint32 seed = argc > 2 ? quint32(std::strtoul(argv[2], nullptr, 10)) : 20261221;
    QRandomGenerator random(seed);
    QElapsedTimer clock;
    clock.start();
    qint64 inputs = 0;
    while (clock.elapsed() < seconds * 1000LL) {
        const bool completesImage = random.bounded(2) == 1;
        const char ack = char(random.bounded(128));
        QByteArray block(1 + random.bounded(512), Qt::Uninitialized);
        for (char &byte : block)
            byte = char(random.bounded(256));
        const QByteArray received = nearEcho(random, block, completesImage);
        QByteArray input;
        input.append(char((quint8(ack) << 1) | (completesImage ? 1 : 0)));
        input.append(char(block.size() >> 8));
        input.append(char(block.size() & 0xff));
        input += block + received;
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()),
                               size_t(input.size()));
        ++inputs;
    }
    std::printf("%lld inputs from seed %u, no false success\n", static_cast<long long>(inputs),
                seed);
    return 0;
}
