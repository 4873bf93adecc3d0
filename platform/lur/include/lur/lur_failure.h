// Why the engine refused: the rule a failed legality judgement found broken
// and the words of a site search's refusal, beside the statuses.
#pragma once

#include <string>

class LUR;

// The text of a failed implement status naming the rule that was broken,
// when the step said which: "LAB legality failure (LAB input limit)" rather
// than the table's guess for status 3; the table's text without a rule.
std::string lur_implement_failure_text(int status, const std::string& rule);

// The rule, in words, that the last implement or location check found
// broken, where its status does not tell it ("LAB input limit", "LAB
// control-signal limit"); empty after a success or when the status says it.
const std::string& lur_failed_rule(LUR& engine);

// The legality step's words for the first free site the last site search
// (find_location_at_xy, find_all_locations_at_xy) refused: the LAB and the
// rule. Empty when it refused none or said nothing.
const std::string& lur_last_site_refusal(LUR& engine);
