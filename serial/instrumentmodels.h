#pragma once

#include <QLatin1String>
#include <QStringView>
#include <QtGlobal>

// What the port list takes a port for: one of the models below (each row names its kind), or
// another port worth offering.
enum class PortKind {
    Unlisted, // neither one of the maker's instruments nor named as a serial adapter
    RQ410,
    RQ460,
    SerialAdapter, // any other port whose name says "serial"
};

// One instrument model the program knows. Whether an instrument is recognised, on the line or on
// the USB bus, is decided by this table alone.
struct InstrumentModel
{
    QLatin1String root; // the root element of its replies and queries, in upper case: "<RQ460>"
    QLatin1String title; // how it is shown and named: "RQ-460"
    quint16 productId; // its USB product identifier, under InstrumentModels::kVendorId
    PortKind portKind; // what the port list takes its port for
};

namespace InstrumentModels {

// The maker's USB vendor identifier. The README quotes it and the product identifiers for udev
// rules.
constexpr quint16 kVendorId = 0x2e4c;

inline constexpr InstrumentModel kRq410 { QLatin1String("<RQ410>"), QLatin1String("RQ-410"), 0x0410,
                                          PortKind::RQ410 };
inline constexpr InstrumentModel kRq460 { QLatin1String("<RQ460>"), QLatin1String("RQ-460"), 0x0460,
                                          PortKind::RQ460 };
inline constexpr const InstrumentModel *kAll[] = { &kRq410, &kRq460 };

// The model whose replies have this root element, exactly as the engine keeps it ("<RQ460>";
// letter case counts), or nullptr.
const InstrumentModel *byRoot(QStringView root);
// The model of this title ("RQ-460", as a firmware package names the models it is for), or
// nullptr.
const InstrumentModel *byTitle(QStringView title);
// The model whose USB port carries these identifiers, or nullptr.
const InstrumentModel *byUsbIds(quint16 vendorId, quint16 productId);

} // namespace InstrumentModels
