// The runner's side of HTTP requests: the http_* rows of the file family,
// the reaping of finished transfers before the request list is walked, and
// the GET starter the image loaders call.
#pragma once

void Http_InstallRunnerWiring();
