#include <gtest/gtest.h>

#include "quarn_cloud_config/urls.hpp"

namespace qc = quarn_cloud_config;

TEST(CloudUrls, DefaultsAndGatewayTrimming) {
  EXPECT_EQ(qc::cloud_environment(), "production");
  EXPECT_EQ(qc::core_url().error(), (qc::UrlError{qc::UrlErrorKind::Missing, "cloud config has no core URL"}));
  EXPECT_EQ(qc::services_gateway_url().error(),
            (qc::UrlError{qc::UrlErrorKind::Missing, "cloud config has no servicesGateway URL"}));
  qc::set_cloud_config({"staging", "http://id", "http://core", std::nullopt, " http://gw/// "});
  EXPECT_EQ(qc::cloud_environment(), "staging");
  EXPECT_EQ(qc::services_gateway_url().value(), "http://gw");
  qc::set_cloud_config({"dev", std::nullopt, std::nullopt, std::nullopt, " // "});
  EXPECT_EQ(qc::services_gateway_url().error(),
            (qc::UrlError{qc::UrlErrorKind::Blank, "cloud config has a blank servicesGateway URL"}));
}
