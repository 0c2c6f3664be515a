#pragma once

// Test support: whether a file is readable and writable by its owner alone. POSIX: permission
// bits exactly 0600. Windows: a protected access list (nothing inherited from the folder) with
// one entry, which allows the current user.

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include "cornice/platform/wide_string.h"
#else
#include <sys/stat.h>
#endif

namespace cornice::platform {

#ifdef _WIN32

inline ::testing::AssertionResult IsOwnerOnly(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD rc = GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                     &descriptor);
    if (rc != ERROR_SUCCESS) {
        return ::testing::AssertionFailure() << "cannot read the access list, error " << rc;
    }
    std::unique_ptr<void, decltype(&LocalFree)> free(descriptor, &LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    if (!(control & SE_DACL_PROTECTED)) {
        return ::testing::AssertionFailure() << "the access list inherits from the folder";
    }
    if (dacl == nullptr || dacl->AceCount != 1) {
        return ::testing::AssertionFailure()
               << "want one access entry, got " << (dacl ? dacl->AceCount : -1);
    }
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, 0, reinterpret_cast<void**>(&ace)) ||
        ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
        return ::testing::AssertionFailure() << "the entry does not allow access";
    }
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[512];
    DWORD size = 0;
    bool gotUser = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!gotUser) return ::testing::AssertionFailure() << "cannot read the current user";
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    if (!EqualSid(user, reinterpret_cast<PSID>(&ace->SidStart))) {
        return ::testing::AssertionFailure() << "the entry is not the current user's";
    }
    return ::testing::AssertionSuccess();
}

#else

inline ::testing::AssertionResult IsOwnerOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << "no " << path;
    if ((st.st_mode & 07777) != 0600) {
        return ::testing::AssertionFailure() << "mode " << std::oct << (st.st_mode & 07777);
    }
    return ::testing::AssertionSuccess();
}

#endif

}  // namespace cornice::platform
