#pragma once

// Everything the store is built from. Every collaborator is replaceable; each default is what the
// app uses (AppStateDependencies::production()).

namespace velmora {

struct AppStateDependencies
{
};

} // namespace velmora
