/*
 * Checks that a name stays listed until its last sighting is removed, and that add() and remove()
 * return true only when the list of names changes.
 */
#include "discovery/ServiceNameSet.h"

#include <gtest/gtest.h>

namespace orvane::discovery {
namespace {

TEST(ServiceNameSet, NamesStayWhileAnySightingRemains) {
    ServiceNameSet names;
    // The two sightings share their first number and differ in the second, which is enough to
    // count as separate.
    const ServiceNameSet::Sighting ipv4{3, 0};
    const ServiceNameSet::Sighting ipv6{3, 1};
    EXPECT_TRUE(names.add("Studio", ipv4));
    EXPECT_TRUE(names.add("Desk", ipv4));
    EXPECT_FALSE(names.add("Studio", ipv6)); // the same service over the other protocol
    EXPECT_TRUE(names.add("Attic", ipv6));
    EXPECT_EQ(names.sortedNames(), (std::vector<std::string>{"Attic", "Desk", "Studio"}));

    EXPECT_FALSE(names.remove("Studio", ipv4)); // still seen over IPv6
    EXPECT_EQ(names.sortedNames(), (std::vector<std::string>{"Attic", "Desk", "Studio"}));
    EXPECT_TRUE(names.remove("Desk", ipv4));
    EXPECT_EQ(names.sortedNames(), (std::vector<std::string>{"Attic", "Studio"}));
    EXPECT_FALSE(names.remove("Nowhere", ipv4));
    EXPECT_FALSE(names.remove("Attic", ipv4)); // not a sighting it had
    EXPECT_TRUE(names.remove("Studio", ipv6));
    EXPECT_EQ(names.sortedNames(), (std::vector<std::string>{"Attic"}));
    // "Attic" still has its IPv6 sighting here; clear() drops names regardless of sightings.
    names.clear();
    EXPECT_TRUE(names.sortedNames().empty());
}

} // namespace
} // namespace orvane::discovery
