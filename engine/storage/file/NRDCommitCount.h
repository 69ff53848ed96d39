// How many change sets have been committed to a database file: a header of its own, so that a reader of
// the file needs none of the page manager's declarations.
#pragma once

#include <cstdint>
#include <string>

namespace nrd {

// The number of change sets committed to the database file so far (the header's counter, read under the
// header lock as an opener reads it), through a handle of its own. A reader that finds the same number
// before and after its read knows that no commit of another program came between, since a commit holds
// the header lock from its first write to its count. The header lock is tried lockTryCount times,
// lockDelayMS apart. Raises as opening the file does (20230 when the header lock cannot be had).
std::int32_t ReadCommittedChangeSets(const std::string& fileName, const std::string& password, int lockTryCount,
                                     int lockDelayMS);

}  // namespace nrd
