#pragma once

#include <QCoroTask>

namespace vanti {

class StorageService;

// The process-wide set-up step that the moments page and the scheduler run before they
// generate moments. There is nothing to prepare today; the step stays so that its callers need
// not change when there is.
class MomentsDataService
{
public:
    static MomentsDataService &instance();
    QCoro::Task<void> initialize(StorageService &storage);

private:
    MomentsDataService() = default;
};

} // namespace vanti
