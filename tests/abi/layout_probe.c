/* Compiled, never run, by check_layout.cmake for each target: the header, compiled as C,
 * asserts that each member of the C slot tables sits at its slot number. */
#include <kscloud/kscloud.h>

void LayoutProbeC(ICloud* cloud, IVelion* session) {
    cloud->table->Start(cloud);
    session->table->Release(session);
}
