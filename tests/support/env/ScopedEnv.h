#pragma once
// Sets (or unsets) an environment variable for the life of the object and puts the old state
// back when it goes, also when a failed check leaves the test early.
//
//   ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
//   runtime.set("relative");  runtime.unset();
#include <QByteArray>
#include <optional>

namespace envtest {

class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
    }
    ScopedEnv(const char* name, const QByteArray& value) : ScopedEnv(name) { set(value); }
    ~ScopedEnv()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const QByteArray& value) { qputenv(name_, value); }
    void unset() { qunsetenv(name_); }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

}  // namespace envtest
