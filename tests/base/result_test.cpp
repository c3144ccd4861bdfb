// The kind and the display text of errors made from operating-system codes, and what rewording
// keeps.
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "base/result.h"

namespace velk::testing {
namespace {

TEST(ErrorFromErrno, KindFollowsTheCodeAndTheTextIsTheSystemsMessage)
{
    struct Case {
        int code;
        ErrorKind kind;
    } cases[] = {
        {ENOENT, ErrorKind::not_found},     {ENOTDIR, ErrorKind::not_found},   {ENOSPC, ErrorKind::no_space},
#ifdef EDQUOT
        {EDQUOT, ErrorKind::no_space},
#endif
        {EACCES, ErrorKind::permission},    {EPERM, ErrorKind::permission},    {EROFS, ErrorKind::permission},
        {ENOMEM, ErrorKind::out_of_memory}, {ECANCELED, ErrorKind::cancelled}, {ECONNREFUSED, ErrorKind::network},
        {ETIMEDOUT, ErrorKind::network},    {EIO, ErrorKind::system},          {EEXIST, ErrorKind::system},
        {EINVAL, ErrorKind::system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Error error = Error::from_errno(c.code);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.message(), std::string(std::strerror(c.code)) + " (os error " + std::to_string(c.code) + ")");
        // The same code reached through the standard library's error codes reads alike.
        Error from_code = Error::from_error_code(std::error_code(c.code, std::generic_category()));
        EXPECT_EQ(from_code.kind(), c.kind);
        EXPECT_EQ(from_code, error);
    }
}

TEST(Error, ReadsAsItsTextAndKeepsItsKindWhenReworded)
{
    Error damaged(ErrorKind::damaged, "invalid Zip archive: truncated");
    // Equality is by text: a kind given or not, the page and the log see the same error.
    EXPECT_EQ(damaged, Error("invalid Zip archive: truncated"));
    EXPECT_EQ(Error("x").kind(), ErrorKind::other);

    Error named = damaged.reworded("Cannot extract \"a\": " + damaged.message());
    EXPECT_EQ(named.message(), "Cannot extract \"a\": invalid Zip archive: truncated");
    EXPECT_TRUE(named.is(ErrorKind::damaged));

    // Passed on through TRY, an error keeps its kind.
    auto inner = []() -> Result<int> { return Error(ErrorKind::no_space, "full"); };
    auto outer = [&]() -> Result<int> { return TRY(inner()) + 1; };
    EXPECT_TRUE(outer().error().is(ErrorKind::no_space));
}

}  // namespace
}  // namespace velk::testing
