/*
 * Gives tests an IsOwnerOnly assertion for each platform, whose failure message tells what was
 * found instead: the mode, or the account that has access.
 */
#pragma once

// Test support: whether a file is readable and writable by its owner alone. POSIX: permission
// bits exactly 0600. Windows: the access list allows the current user and nobody else but the
// operating system itself (Wine shows the system account beside the owner of any file).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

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
    // The access list lies inside the descriptor, so this owner has to live until the loop below
    // is done.
    std::unique_ptr<void, decltype(&LocalFree)> free(descriptor, &LocalFree);
    // A missing list lets everybody in, whereas a list without entries lets nobody in; the latter
    // gets through to the check of userAllowed.
    if (dacl == nullptr) return ::testing::AssertionFailure() << "no access list: open to all";

    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[512];
    DWORD size = 0;
    bool gotUser = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!gotUser) return ::testing::AssertionFailure() << "cannot read the current user";
    // Points into buffer, where the system puts the identifier behind the TOKEN_USER, so buffer
    // must outlive the comparisons.
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;

    bool userAllowed = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) {
            return ::testing::AssertionFailure() << "cannot read access entry " << i;
        }
        // Entries of other types, such as denials, are passed over.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // An identifier varies in length and is stored within the entry itself; SidStart is merely
        // its first part, so its address is that of the whole.
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
        if (EqualSid(sid, user)) {
            userAllowed = true;
        } else if (!IsWellKnownSid(sid, WinLocalSystemSid)) {
            wchar_t* text = nullptr;
            ConvertSidToStringSidW(sid, &text);
            std::string name = text ? Narrow(text) : "?";
            LocalFree(text);
            return ::testing::AssertionFailure() << "access is allowed to " << name;
        }
    }
    if (!userAllowed) return ::testing::AssertionFailure() << "the user has no access";
    return ::testing::AssertionSuccess();
}

#else

inline ::testing::AssertionResult IsOwnerOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << "no " << path;
    // The mask drops the file type and keeps the special bits: a regular file with 0100600 passes
    // as 0600, while 04600 fails although its owner, group and other bits are right.
    if ((st.st_mode & 07777) != 0600) {
        return ::testing::AssertionFailure() << "mode " << std::oct << (st.st_mode & 07777);
    }
    return ::testing::AssertionSuccess();
}

#endif

}  // namespace cornice::platform
