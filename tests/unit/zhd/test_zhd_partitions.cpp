// Partitions made from PARTITION assignments on an imported design.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nlx/nlx_fixture.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_partitions.h"

// Instance paths of several levels, each longer than a string keeps inline:
// the atoms below the instance (and only they) become the partition.
TEST(AssignedPartitions, AnInstanceOfLongLevelsTakesTheAtomsBelowIt)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  const std::string outer = "a_rather_long_instance_name_of_level_one";
  const std::string inner = outer + "|and_a_second_rather_long_level_name";
  const std::string other = outer + "|a_third_level_name_that_is_long_too";
  ASSERT_NE(fx.add_lut(inner + "|lut_inside_the_partition_number_one"), nullptr);
  ASSERT_NE(fx.add_lut(inner + "|lut_inside_the_partition_number_two"), nullptr);
  ASSERT_NE(fx.add_lut(other + "|lut_outside_of_the_partition"), nullptr);
  ASSERT_NE(fx.add_lut(outer + "|lut_of_the_outer_level_only"), nullptr);

  ZHD_ASSIGNMENT_STORE store;
  store.set_instance(ZHD_PARTITION_ASSIGNMENT, "p_inner", inner);
  std::vector<ZHD_ASSIGNED_PARTITION> made;
  std::vector<ZHD_PARTITION_RECORD> records;
  const ZHD_STATUS s = zhd_make_assigned_partitions(store, fx.design(), &made, &records);
  ASSERT_TRUE(s) << s.error;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].name, "p_inner");
  EXPECT_EQ(made[0].instance, inner);
  EXPECT_EQ(made[0].atoms, 2u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].instance, inner);
}

// A second partition whose instance holds the first one's is refused by the
// prefixes of the two paths, whatever their lengths.
TEST(AssignedPartitions, NestedInstancesOfLongLevelsAreRefused)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  const std::string outer = "a_rather_long_instance_name_of_level_one";
  const std::string inner = outer + "|and_a_second_rather_long_level_name";
  ASSERT_NE(fx.add_lut(inner + "|lut_inside_both_instances_of_the_test"), nullptr);
  ASSERT_NE(fx.add_lut(outer + "|lut_of_the_outer_level_only"), nullptr);
  ZHD_ASSIGNMENT_STORE store;
  store.set_instance(ZHD_PARTITION_ASSIGNMENT, "p_inner", inner);
  store.set_instance(ZHD_PARTITION_ASSIGNMENT, "p_outer", outer);
  std::vector<ZHD_ASSIGNED_PARTITION> made;
  const ZHD_STATUS s = zhd_make_assigned_partitions(store, fx.design(), &made, nullptr);
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("lie one inside the other"), std::string::npos) << s.error;
  EXPECT_TRUE(made.empty());
}
