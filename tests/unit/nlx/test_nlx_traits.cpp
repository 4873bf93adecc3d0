// Traits: definitions per object kind, values with defaults, the values of
// freed objects, and the snapshot round trip.
#include <gtest/gtest.h>

#include "nlx/naf_translator.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_fixture.h"
#include "nlx/owlt.h"
#include "ztl/ztl_serial.h"

namespace {

// The tests share this one table, so definitions from one test can still be there in another.
// Trait names therefore differ between tests, and value counts are compared with a count taken
// beforehand.
OWLT::TRAIT_TABLE& table() { return OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get(); }

TEST(OwltTable, DefinitionsAreKeptPerObjectKindAndType)
{
  // Kind and name together pick the definition, and the type must then agree: INT32 again gives
  // the same pointer, TEXT under the same name gives null.
  auto* node_def = table().find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32, PIV_TRAIT_NAME("t_kind"));
  ASSERT_NE(node_def, nullptr);
  EXPECT_EQ(table().find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32, PIV_TRAIT_NAME("t_kind")), node_def)
      << "the same definition on a repeated call";
  EXPECT_EQ(table().find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_TEXT, PIV_TRAIT_NAME("t_kind")), nullptr)
      << "one name has one type per kind";
  EXPECT_TRUE(OWLT::BASIC_ENABLE<NLX_ATOM_NODE>::find_trait_definition(PIV_TRAIT_NAME("t_kind")));
  EXPECT_FALSE(OWLT::BASIC_ENABLE<NLX_ATOM_ITERM>::find_trait_definition(PIV_TRAIT_NAME("t_kind")))
      << "node traits and port traits are defined apart";
  // The lookup just above found no ITERM trait of this name, so the null here can only come from
  // the int32 default offered to a FLAG trait.
  EXPECT_EQ(table().find_or_create_definition(OWLT::OBJECT_KIND::ITERM, OWLT::TYPE_FLAG, PIV_TRAIT_NAME("t_kind"),
                                              OWLT::VALUE(int32_t(3))),
            nullptr)
      << "a default of another type is refused";
}

TEST(OwltTable, ValuesFallBackToTheDefaultAndDieWithTheirObject)
{
  NLX_FIXTURE fx("");
  NLX_ATOM_NODE* a = fx.add_lut("a");
  NLX_ATOM_NODE* b = fx.add_lut("b");
  auto* def = table().find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_REAL64, PIV_TRAIT_NAME("t_weight"),
                                                OWLT::VALUE(1.5));
  ASSERT_NE(def, nullptr);
  // A missing value reads as null, not as the default. A caller has to fall back to
  // default_value_impl itself, which gives 1.5 here.
  EXPECT_EQ(table().get_value_impl<OWLT::TYPE_REAL64>(*def, a), nullptr);
  EXPECT_EQ(*table().default_value_impl<OWLT::TYPE_REAL64>(*def), 1.5);
  EXPECT_FALSE(table().set_value(*def, a, OWLT::VALUE(int32_t(2)))) << "a value of the wrong type is refused";
  ASSERT_TRUE(table().set_value(*def, a, OWLT::VALUE(2.25)));
  EXPECT_EQ(*table().get_value_impl<OWLT::TYPE_REAL64>(*def, a), 2.25);
  EXPECT_EQ(table().get_value_impl<OWLT::TYPE_REAL64>(*def, b), nullptr);
  // Resetting drops the stored entry instead of writing 1.5 into it, so the next read is null
  // again.
  table().reset_value(*def, a);
  EXPECT_EQ(table().get_value_impl<OWLT::TYPE_REAL64>(*def, a), nullptr);

  // Taken after the reset, so the baseline holds no t_weight value for a. One value on the node
  // and one on its output term then make before + 2.
  const size_t before = table().value_count();
  ASSERT_TRUE(table().set_value(*def, a, OWLT::VALUE(3.0)));
  auto* port_def = table().find_or_create_definition(OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME("t_net"));
  ASSERT_TRUE(table().set_value(*port_def, a->get_preferred_oterm(), OWLT::VALUE(std::string("n1"))));
  EXPECT_EQ(table().value_count(), before + 2);
  // The node leaves the netlist before it is freed, so the netlist keeps no pointer to a dead
  // node. Destroying it must also clear the value stored on its output term, not just the node's
  // own.
  fx.netlist().remove_node(a);
  NLX_ATOM_FACTORY::destroy_node(a);
  EXPECT_EQ(table().value_count(), before) << "a freed node and its terms leave no values behind";
}

// Definitions are looked up once and used for both designs; the values hang on the objects. Atoms
// are matched across the round trip by id, which the image must keep.
TEST(OwltSnapshot, ValuesAndDefaultsSurviveSaveAndLoad)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_ATOM_NODE* lut = fx.add_lut("top|lut");
  NLX_ATOM_NODE* ff = fx.add_ff("top|q[1]");
  // The returned term is the D input of ff, and it carries the ITERM trait below. With it the test
  // covers values on nodes, input terms and output terms.
  NLX_ATOM_ITERM* d = fx.connect(lut, ff, NLX_IPORT::D);
  auto* flag = table().find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_FLAG, PIV_TRAIT_NAME("s_flag"),
                                                 OWLT::VALUE(false));
  auto* big = table().find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT64, PIV_TRAIT_NAME("s_big"));
  auto* bytes = table().find_or_create_definition(OWLT::OBJECT_KIND::ITERM, OWLT::TYPE_BYTES, PIV_TRAIT_NAME("s_bytes"));
  auto* real = table().find_or_create_definition(OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_REAL32, PIV_TRAIT_NAME("s_real"));
  ASSERT_TRUE(flag && big && bytes && real);
  ASSERT_TRUE(table().set_value(*flag, ff, OWLT::VALUE(true)));
  ASSERT_TRUE(table().set_value(*big, lut, OWLT::VALUE(int64_t(-5))));
  ASSERT_TRUE(table().set_value(*bytes, d, OWLT::VALUE(std::vector<uint8_t>{0x0A, 0x01, 0xFF})));
  // 0.5 is exact in binary floating point, so the loaded value can be compared with plain
  // equality.
  ASSERT_TRUE(table().set_value(*real, lut->get_preferred_oterm(), OWLT::VALUE(0.5f)));

  // The original design stays alive beside the loaded one, so the table holds values for both sets
  // of objects at the same time.
  NLX_LOAD_RESULT r = nlx_design_from_image(nlx_design_to_image(fx.design()), "traits.zdb");
  ASSERT_TRUE(r) << r.error;
  NLX_ATOM_NODE* lut2 = r.design->netlist().get_atom_by_id(lut->get_id());
  NLX_ATOM_NODE* ff2 = r.design->netlist().get_atom_by_id(ff->get_id());
  ASSERT_TRUE(lut2 && ff2);
  // Were these the same object, the reads below would find the values set before saving and prove
  // nothing about loading.
  ASSERT_NE(lut2, lut);
  EXPECT_TRUE(*table().get_value_impl<OWLT::TYPE_FLAG>(*flag, ff2));
  // The default of s_flag is false, yet the result is null: saving and loading must not turn a
  // default into a stored value.
  EXPECT_EQ(table().get_value_impl<OWLT::TYPE_FLAG>(*flag, lut2), nullptr) << "no value where none was set";
  EXPECT_EQ(*table().get_value_impl<OWLT::TYPE_INT64>(*big, lut2), -5);
  // The pointer d belongs to the old design, so the loaded term is found through its node and port
  // type.
  EXPECT_EQ(*table().get_value_impl<OWLT::TYPE_BYTES>(*bytes, ff2->get_input_term_by_type(NLX_IPORT::D)),
            (std::vector<uint8_t>{0x0A, 0x01, 0xFF}));
  EXPECT_EQ(*table().get_value_impl<OWLT::TYPE_REAL32>(*real, lut2->get_preferred_oterm()), 0.5f);
}

TEST(NafTranslator, BasicTypeNamesRoundTripAndUnknownNamesAreTheMaximum)
{
  NAF_TRANSLATOR t;
  for (NLX_ATOM_BASIC_TYPE type : {NLX_BASIC_COMB, NLX_BASIC_REGISTER, NLX_BASIC_IO, NLX_BASIC_HIER}) {
    const std::string name = t.get_debug_string_name(type);
    EXPECT_TRUE(t.exists_atom_basic_type_by_string(name)) << name;
    EXPECT_EQ(t.get_atom_basic_type_by_string(name), type) << name;
  }
  EXPECT_EQ(t.get_atom_basic_type_by_string("FF"), NLX_BASIC_REGISTER) << "aliases";
  EXPECT_FALSE(t.exists_atom_basic_type_by_string("register")) << "names are upper case";
  // An unknown name yields the maximum type as its "not found" result, and that maximum turns back
  // into "UNKNOWN". The exists call tells the two cases apart beforehand.
  EXPECT_EQ(t.get_atom_basic_type_by_string("NOPE"), pvy_get_max_nlx_atom_basic_type());
  EXPECT_EQ(t.get_debug_string_name(pvy_get_max_nlx_atom_basic_type()), "UNKNOWN");
  // The second argument selects the case of the name: 1 gives lower case, 0 upper case.
  EXPECT_EQ(pvy_enum_to_string(NLX_IPORT::DATAB, 1), "datab");
  EXPECT_EQ(pvy_enum_to_string(NLX_IPORT::DATAB, 0), "DATAB");
  EXPECT_EQ(pvy_output_enum_to_string(10, 1), "q");
}

}  // namespace
