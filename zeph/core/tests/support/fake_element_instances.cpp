// The draw-phase machine for the fake elements, instantiated once, as every
// element type's owner does for its own.

#include "support/fake_elements.hpp"
#include "zeph/element/phased_element_impl.hpp"

template class zeph::element::PhasedElement<zeph::testing::FakeLeaf>;
template class zeph::element::PhasedElement<zeph::testing::FakeContainer>;
template class zeph::element::PhasedElement<zeph::testing::FakeComponent>;
