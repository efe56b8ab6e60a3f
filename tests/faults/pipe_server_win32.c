/* A named pipe served as any local user may serve one, and whether a client came:
 *   pipe_server NAME RELEASE  -> "listening", then "connected" or "no client" once RELEASE exists */
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    char name[MAX_PATH];
    snprintf(name, sizeof name, "\\\\.\\pipe\\%s", argv[1]);
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        printf("failed %lu\n", GetLastError());
        return 1;
    }
    OVERLAPPED overlapped = {0};
    overlapped.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    BOOL connected = ConnectNamedPipe(pipe, &overlapped);
    if (!connected && GetLastError() == ERROR_PIPE_CONNECTED) {
        connected = TRUE;
    }
    printf("listening\n");
    fflush(stdout);
    while (!connected && GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        connected = WaitForSingleObject(overlapped.hEvent, 20) == WAIT_OBJECT_0;
    }
    printf(connected ? "connected\n" : "no client\n");
    fflush(stdout);
    CloseHandle(pipe);
    return 0;
}
