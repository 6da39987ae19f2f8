#include "serial/instrumentmodels.h"

namespace InstrumentModels {

const InstrumentModel *byRoot(QStringView root)
{
    for (const InstrumentModel *model : kAll)
        if (root == model->root)
            return model;
    return nullptr;
}

const InstrumentModel *byTitle(QStringView title)
{
    for (const InstrumentModel *model : kAll)
        if (title == model->title)
            return model;
    return nullptr;
}

const InstrumentModel *byUsbIds(quint16 vendorId, quint16 productId)
{
    if (vendorId != kVendorId)
        return nullptr;
    for (const InstrumentModel *model : kAll)
        if (productId == model->productId)
            return model;
    return nullptr;
}

} // namespace InstrumentModels
