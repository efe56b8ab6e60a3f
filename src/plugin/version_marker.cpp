// The module's version as bytes of its own file: "@(#)kscloud X.Y.Z" and a NUL, in read-only
// data, which stripping keeps. A reader (kshost --version) finds it by scanning the file,
// whatever the file is called and without loading it; on Windows it stands beside the version
// resource. KS_MODULE_VERSION is the project's version, given by the build.
namespace ks {
namespace {

[[gnu::used]] constexpr char kVersionMarker[] = "@(#)kscloud " KS_MODULE_VERSION;

}  // namespace
}  // namespace ks
