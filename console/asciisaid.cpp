// kestrune-ascii's lines.
#include "asciisaid.h"

#include "domainword.h"

namespace kestrune {

std::string asciicount(const namecount& count, std::size_t letters) {
    if (letters <= exactletters) {
        return groupthousands(decimalof(count));
    }
    namecount shown = count;  // 26 classes of 26^(n-1) names each are 26^n names
    // Moves each factor of 26 from times into power without changing the product: 52 × 26^7
    // becomes 2 × 26^8. Zero divides evenly by 26 for ever, hence the test for it first.
    while (shown.times != 0 && shown.times % alphabetsize == 0) {
        shown.times /= alphabetsize;
        ++shown.power;
    }
    const std::string power = std::to_string(alphabetsize) + "^" + std::to_string(shown.power);
    // A multiplier of 1 is dropped, so 26 × 26^7 reads 26^8.
    return shown.times == 1 ? power : groupthousands(std::to_string(shown.times)) + "×" + power;
}

fields leftoutfields(const std::optional<namecount>& leftout, std::size_t letters,
                     const fields& advice) {
    // A counted zero drops the advice too; an absent count is not zero and still gets the line,
    // without a number.
    if (leftout && leftout->zero()) {
        return {};
    }
    fields told = {leftout ? "不是标签的 " + asciicount(*leftout, letters) + " 个名称不在输出中："
                           : std::string("不是标签的名称不在输出中：")};
    told.insert(told.end(), advice.begin(), advice.end());
    return told;
}

fields judgedleftoutfields(std::uint64_t names, std::uint64_t labels) {
    // The subtraction is unsigned: labels must not exceed names, or the second figure wraps round
    // to a huge one.
    return {"逐个判断后：" + groupthousands(std::to_string(labels)) + " 个名称是标签，",
            groupthousands(std::to_string(names - labels)) + " 个不是，不在输出中"};
}

fields asciiinterruptedfields(std::uint64_t forms, std::string_view last) {
    // The comma is there only when a second field follows it.
    fields parts = {"已中断：" + groupthousands(std::to_string(forms)) + " 个完整的 ASCII 形式" +
                    (last.empty() ? "" : "，")};
    if (!last.empty()) {
        parts.push_back("最后一个是 " + quoteanswer(last));
    }
    return parts;
}

std::string asciinotnumber(std::string_view answer) { return "无效的整数: " + quoteanswer(answer); }

std::string asciiwritefailed(const std::string& reason) { return "无法写入标准输出: " + reason; }

std::string asciispillfailed(const std::string& reason) {
    return "无法写入排序用的临时文件: " + reason;
}

}  // namespace kestrune
