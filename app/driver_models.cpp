/*
 * Looks up rows of the constant driver table, by exact, case-sensitive name or by device-model
 * prefix; results point into that table and are never freed.
 */
#include "app/driver_models.h"

#include <cstring>
#include <strings.h>

const DriverModel* FindDriverModel(const char* name)
{
  if (name != nullptr)
    for (const DriverModel& model : kDriverModels)
      if (std::strcmp(name, model.name) == 0)
        return &model;
  return nullptr;
}

const DriverModel* DriverModelForDevice(const char* model)
{
  const DriverModel* best = nullptr;
  if (model == nullptr)
    return best;
  for (const DriverModel& row : kDriverModels) {
    // "KQ212 300" starts with both rows' models; length 9 beats 5, whatever the table order.
    const std::size_t length = std::strlen(row.deviceModel);
    if (strncasecmp(model, row.deviceModel, length) == 0 &&
        (best == nullptr || length > std::strlen(best->deviceModel)))
      best = &row;
  }
  return best;
}
