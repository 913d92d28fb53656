/*
 * Checks how a value moves between a form field, its command argument and the observers. An
 * argument refers to a holder, to_text writes what the holder has as command line text, and
 * parse_whole_number reads typed text back into a number. Observers hang on a subscription handle,
 * and resetting it ends their calls.
 */
#include "command/command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(CommandArgumentTest, CopiesShareTheFieldValue) {
    auto holder = ValueHolder::text("a");
    CommandArgument argument("-Pa", false, holder);
    CommandArgument copy = argument;
    holder->set(std::string("b"));
    // Compares the holders themselves, not their contents: the copy must refer to the very same
    // one.
    EXPECT_EQ(copy.value(), holder);
    EXPECT_EQ(to_text(copy.value()->get()), "b");
}

TEST(ToText, AsTheCommandLineWritesValues) {
    EXPECT_EQ(to_text(ValueHolder::Value{std::string("Gen 3")}), "Gen 3");
    EXPECT_EQ(to_text(ValueHolder::Value{-7LL}), "-7");
    EXPECT_EQ(to_text(ValueHolder::Value{true}), "True");
    EXPECT_EQ(to_text(ValueHolder::Value{false}), "False");
}

TEST(ParseWholeNumber, ReadsAsTheFieldsMeanIt) {
    // Fractions are cut towards zero, so "-1.5" gives -1 and not -2. "1e30" is a number but does
    // not fit long long, so it gives nothing.
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"25", 25},      {" 7 ", 7},          {"-3", -3},        {"+4", 4},        {"12.7", 12},
        {"-1.5", -1},    {"1e3", 1000},       {"", std::nullopt}, {"1x", std::nullopt},
        {"0x10", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e30", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parse_whole_number(text), value) << '"' << text << '"';
}

TEST(ValueHolderTest, ObserversSeeChangesOnlyWhileSubscribed) {
    ValueHolder holder(std::string("x"));
    std::vector<std::string> seen;
    auto subscription = holder.subscribe([&](const ValueHolder::Value& v) { seen.push_back(to_text(v)); });
    holder.set(std::string("x"));  // same value: nobody is told
    holder.set(3LL);
    holder.set(true);
    subscription.reset();
    holder.set(std::string("gone"));
    EXPECT_EQ(seen, (std::vector<std::string>{"3", "True"}));
}

TEST(ValueHolderTest, ObserverMayEndAnotherDuringNotification) {
    ValueHolder holder(0LL);
    ValueHolder::Subscription second;
    int first_calls = 0;
    int second_calls = 0;
    auto first = holder.subscribe([&](const ValueHolder::Value&) {
        ++first_calls;
        // The first observer ends the second while the round for 1 is still running, so the second
        // must be skipped in that same round and its count stays 0.
        second.reset();
    });
    second = holder.subscribe([&](const ValueHolder::Value&) { ++second_calls; });
    holder.set(1LL);
    EXPECT_EQ(first_calls, 1);
    EXPECT_EQ(second_calls, 0);
}

TEST(ValueHolderTest, SubscriptionMayOutliveHolder) {
    ValueHolder::Subscription subscription;
    {
        auto holder = ValueHolder::flag(false);
        subscription = holder->subscribe([](const ValueHolder::Value&) {});
    }
    subscription.reset();  // nothing left to detach from, and no crash
    SUCCEED();
}

}  // namespace
