#include "support/run_task.h"

#include <QCoreApplication>

namespace kds::test {

void drainEvents() {
    // Deliveries may post more deliveries; a few rounds settle them.
    for (int round = 0; round < 8; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace kds::test
