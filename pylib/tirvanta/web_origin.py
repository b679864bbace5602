"""The build's default web origin (TIRVANTA_WEB_ORIGIN in CMakeLists.txt): a reserved domain that no real service
answers at, which the release and the kit name as the placeholder it is."""
PLACEHOLDER = "https://tirvanta.example"
