// Compiled, never run, by check_layout.cmake for each C++ ABI: a call through each interface
// that declares slots makes the compiler lay out its table, which it then prints.
#include <kscloud/kscloud.h>

void LayoutProbe(ICloud* cloud, IVelion* session, IKsHost* host) {
    static_cast<IKsBaseInterface*>(cloud)->GetInterface(nullptr);
    static_cast<IServPlugin*>(cloud)->Start();
    cloud->CreateSession(static_cast<const KsWideChar*>(nullptr));
    session->Release();
    host->Value();
}
