// Stands for the add-in's object model in the upward-include case.
#pragma once
